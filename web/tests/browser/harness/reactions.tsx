// The image viewer as a share page uses it: comment anchors of two
// authors with their chips, a draft pin placed by a click, a highlighted
// anchor, and a reaction picker opened from a button beside it.
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import type { ViewerAnchor } from '../../../src/image-editor/anchors';
import { ImageViewer } from '../../../src/image-editor/ImageViewer';
import { ReactionPicker } from '../../../src/reactions/ReactionPicker';

export interface AnnotatedState {
  draftPins: Array<{ x: number; y: number }>;
  clicked: string[];
  picked: string[];
}

const anchors: Array<ViewerAnchor & { author: string }> = [
  { id: 'pin-1', author: 'ana', anchor: { kind: 'image-pin', x: 0.25, y: 0.3 } },
  {
    id: 'rect-1',
    author: 'ana',
    color: '#2E7DD7',
    anchor: { kind: 'image-rect', x: 0.55, y: 0.2, w: 0.3, h: 0.35 },
  },
  {
    id: 'ink-1',
    author: 'ben',
    color: '#3BAE7A',
    anchor: {
      kind: 'image-freehand',
      paths: [
        [
          [0.1, 0.8],
          [0.2, 0.7],
          [0.3, 0.75],
          [0.45, 0.65],
        ],
      ],
      stroke: 5,
    },
  },
];

function Annotated({ src, state }: { src: string; state: AnnotatedState }) {
  const [visible, setVisible] = useState<Record<string, boolean>>({ ana: true, ben: true });
  const [highlighted, setHighlighted] = useState<string | null>(null);
  const [draft, setDraft] = useState<{ x: number; y: number } | null>(null);
  const [picking, setPicking] = useState<HTMLElement | null>(null);
  const [reactions, setReactions] = useState<string[]>([]);
  return (
    <div style={{ padding: 24, display: 'flex', flexDirection: 'column', gap: 12 }}>
      <ImageViewer
        src={src}
        alt="Annotated screenshot"
        anchors={anchors.filter((a) => visible[a.author])}
        highlightedAnchorId={highlighted}
        onAnchorClick={(id) => {
          state.clicked.push(id);
          setHighlighted(id);
        }}
        draftPin={draft}
        onDraftPin={(at) => {
          state.draftPins.push(at);
          setDraft(at);
        }}
        authors={[
          { key: 'ana', name: 'Ana', color: '#5b8def', visible: visible.ana ?? true },
          { key: 'ben', name: 'Ben', color: '#6aaa6a', visible: visible.ben ?? true },
        ]}
        onToggleAuthor={(key) => setVisible((old) => ({ ...old, [key]: !old[key] }))}
      />
      <div style={{ display: 'flex', gap: 8, alignItems: 'center', color: 'var(--text)' }}>
        <button
          type="button"
          onClick={(e) => {
            const at = e.currentTarget;
            setPicking((open) => (open ? null : at));
          }}
        >
          React
        </button>
        <span data-testid="reactions">{reactions.join(' ')}</span>
      </div>
      {picking && (
        <ReactionPicker
          anchor={picking}
          onPick={(emoji) => {
            state.picked.push(emoji);
            setReactions((old) => [...old, emoji]);
          }}
          onClose={() => setPicking(null)}
        />
      )}
    </div>
  );
}

const annotated: AnnotatedState = { draftPins: [], clicked: [], picked: [] };

export const reactionsHarness = {
  annotatedState: (): AnnotatedState => annotated,
  showAnnotatedViewer(colorScheme: 'light' | 'dark', src: string) {
    document.documentElement.setAttribute('data-theme', colorScheme);
    document.body.style.margin = '0';
    document.body.style.background = 'var(--bg)';
    document.body.style.fontFamily = 'var(--font-sans)';
    createRoot(document.getElementById('root')!).render(<Annotated src={src} state={annotated} />);
  },
};
