// The annotation editor: an image with a drawing layer over it, the page's
// own toolbar of the seven tools, and an operation that gives the image
// with its annotations baked in (or the unannotated bytes when anything
// goes wrong).
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import type { Annotator, ToolKey } from './annotator';
import './image-editor.css';

export const tools: ReadonlyArray<{ key: ToolKey; label: string; shortcut: string }> = [
  { key: 'freehand', label: 'Pen, freehand draw', shortcut: '1' },
  { key: 'arrow', label: 'Arrow', shortcut: '2' },
  { key: 'rect', label: 'Rectangle', shortcut: '3' },
  { key: 'ellipse', label: 'Ellipse', shortcut: '4' },
  { key: 'text', label: 'Text', shortcut: '5' },
  { key: 'highlight', label: 'Highlighter', shortcut: '6' },
  { key: 'callout', label: 'Callout / comment', shortcut: '7' },
];

// The colour and width a mark starts with: visible on light and dark
// screenshots alike.
const kColor = '#ff3344';
const kStrokeWidth_px = 3;
const kQuality = 0.9;
// Longer than any real render of a large screenshot; past it the editor is
// assumed stuck and the unannotated image is kept.
const kRenderTimeout_ms = 5000;

export interface EditorHandle {
  // The annotated image, or the unannotated bytes when there is no editor
  // or its render fails.
  renderBytes(): Promise<Uint8Array>;
  // How many annotations there are.
  count(): number;
}

type Engine = typeof import('./annotator');
let engine: Promise<Engine> | null = null;
// Loaded once for the page; a failed load may be tried again by the next editor.
function loadEngine(): Promise<Engine> {
  engine ??= import('./annotator').catch((error: unknown) => {
    engine = null;
    throw error;
  });
  return engine;
}

export function isTyping(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.closest !== 'function') return false;
  return (
    Boolean(
      el.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"]'),
    ) || el.isContentEditable
  );
}

function withTimeout<T>(promise: Promise<T>, ms: number, message: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(message)), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

export interface AnnotationEditorProps {
  src: string;
  alt: string;
  bytes: Uint8Array;
  outputType?: string;
  onError?: (message: string) => void;
  editorRef: RefObject<EditorHandle | null>;
}

interface TextRequest {
  at: { x: number; y: number };
  done: (text: string | null) => void;
}

export function AnnotationEditor({
  src,
  alt,
  bytes,
  outputType = 'image/webp',
  onError,
  editorRef,
}: AnnotationEditorProps) {
  const imageRef = useRef<HTMLImageElement>(null);
  const layerRef = useRef<HTMLDivElement>(null);
  const annotator = useRef<Annotator | null>(null);
  const [tool, setTool] = useState<ToolKey>('freehand');
  const [count, setCount] = useState(0);
  const [loaded, setLoaded] = useState(false);
  const [textRequest, setTextRequest] = useState<TextRequest | null>(null);
  const onErrorRef = useRef(onError);
  useEffect(() => {
    onErrorRef.current = onError;
  });

  useEffect(() => {
    editorRef.current = {
      count: () => annotator.current?.count() ?? 0,
      async renderBytes() {
        const editor = annotator.current;
        if (!editor || editor.count() === 0) return bytes;
        try {
          const blob = await withTimeout(
            editor.render(outputType, kQuality),
            kRenderTimeout_ms,
            'annotation render timeout',
          );
          return new Uint8Array(await blob.arrayBuffer());
        } catch {
          return bytes;
        }
      },
    };
    return () => {
      editorRef.current = null;
    };
  }, [bytes, editorRef, outputType]);

  // Once the image is there, the drawing layer is made over it.
  useEffect(() => {
    if (!loaded) return;
    let live = true;
    const image = imageRef.current;
    const container = layerRef.current;
    if (!image || !container) return;
    loadEngine()
      .then(({ createAnnotator }) => {
        if (!live) return;
        annotator.current = createAnnotator(container, image, {
          color: kColor,
          strokeWidth: kStrokeWidth_px,
          requestText: (at, done) => setTextRequest({ at, done }),
          onChange: setCount,
        });
      })
      .catch((error: unknown) => {
        if (live) onErrorRef.current?.(error instanceof Error ? error.message : String(error));
      });
    const observer = new ResizeObserver(() => {
      annotator.current?.resize(image.clientWidth, image.clientHeight);
    });
    observer.observe(image);
    return () => {
      live = false;
      observer.disconnect();
      annotator.current?.destroy();
      annotator.current = null;
    };
  }, [loaded]);

  const choose = useCallback((key: ToolKey) => {
    setTool(key);
    annotator.current?.setTool(key);
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.metaKey || event.ctrlKey || event.altKey || isTyping(event.target)) return;
      const picked = tools.find((t) => t.shortcut === event.key);
      if (picked) {
        event.preventDefault();
        choose(picked.key);
      } else if (event.key === 'u' || event.key === 'U') {
        event.preventDefault();
        annotator.current?.undo();
      } else if (event.key === 'Backspace' && event.shiftKey) {
        event.preventDefault();
        annotator.current?.clear();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [choose]);

  return (
    <div className="zuvor-annotation-editor" data-zuvor-part="annotation-editor" data-count={count}>
      <div role="toolbar" aria-label="Annotation tools" className="zuvor-annotation-tools">
        {tools.map((t) => (
          <button
            key={t.key}
            type="button"
            title={`${t.label} (${t.shortcut})`}
            aria-label={`${t.label} (${t.shortcut})`}
            aria-pressed={tool === t.key}
            className={tool === t.key ? 'is-active' : undefined}
            onClick={() => choose(t.key)}
          >
            <ToolIcon tool={t.key} />
          </button>
        ))}
        <span className="zuvor-annotation-tools__separator" aria-hidden />
        <button
          type="button"
          title="Undo (U)"
          aria-label="Undo last annotation (U)"
          disabled={count === 0}
          onClick={() => annotator.current?.undo()}
        >
          ↶
        </button>
        <button
          type="button"
          title="Clear all (Shift+Backspace)"
          aria-label="Clear all annotations (Shift+Backspace)"
          disabled={count === 0}
          onClick={() => annotator.current?.clear()}
        >
          ⌫
        </button>
      </div>
      <div className="zuvor-annotation-canvas">
        <img ref={imageRef} src={src} alt={alt} draggable={false} onLoad={() => setLoaded(true)} />
        <div ref={layerRef} className="zuvor-annotation-layer" data-tool={tool} />
        {textRequest && (
          <TextEntry
            at={textRequest.at}
            onDone={(text) => {
              textRequest.done(text);
              setTextRequest(null);
            }}
          />
        )}
      </div>
    </div>
  );
}

function TextEntry({
  at,
  onDone,
}: {
  at: { x: number; y: number };
  onDone: (text: string | null) => void;
}) {
  const [value, setValue] = useState('');
  return (
    <input
      className="zuvor-annotation-text"
      style={{ left: at.x, top: at.y }}
      autoFocus
      aria-label="Annotation text"
      value={value}
      onChange={(e) => setValue(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') onDone(value);
        else if (e.key === 'Escape') {
          e.stopPropagation();
          onDone(null);
        }
      }}
      onBlur={() => onDone(value)}
    />
  );
}

const paths: Record<ToolKey, string> = {
  freehand: 'M4 18c3-6 5-10 8-10s2 6 4 6 3-4 4-6',
  arrow: 'M5 19L19 5M10 5h9v9',
  rect: 'M4 6h16v12H4z',
  ellipse: 'M12 6c4.4 0 8 2.7 8 6s-3.6 6-8 6-8-2.7-8-6 3.6-6 8-6z',
  text: 'M5 6h14M12 6v13',
  highlight: 'M4 15l6-6 5 5-6 6H4zM14 5l5 5',
  callout: 'M4 5h16v10H10l-4 4v-4H4z',
};

function ToolIcon({ tool }: { tool: ToolKey }) {
  return (
    <svg
      width="18"
      height="18"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden
    >
      <path d={paths[tool]} />
    </svg>
  );
}
