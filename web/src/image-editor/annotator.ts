// The drawing surface of the annotation editor, on konva: a layer over the
// displayed image that holds the annotations in the image's own pixels, the
// seven tools, undo and clear, and the render that bakes the annotations
// into an image at the picture's natural size. Loaded on demand.
import Konva from 'konva';

export type ToolKey = 'freehand' | 'arrow' | 'rect' | 'ellipse' | 'text' | 'highlight' | 'callout';

export interface AnnotatorOptions {
  color: string;
  strokeWidth: number;
  // Asks the page for a text at a point of the displayed image; `done`
  // with null drops it.
  requestText: (at: { x: number; y: number }, done: (text: string | null) => void) => void;
  onChange: (count: number) => void;
}

export interface Annotator {
  setTool(tool: ToolKey): void;
  undo(): void;
  clear(): void;
  count(): number;
  // The displayed size changed (the image keeps its natural size).
  resize(width: number, height: number): void;
  render(type: string, quality: number): Promise<Blob>;
  destroy(): void;
}

// Marks shorter than this (in displayed pixels) are slips of the pointer.
const kMinimumMark_px = 3;
// The highlighter: a broad translucent marker.
const kHighlightColor = '#ffd400';
const kHighlightOpacity = 0.4;
const kHighlightWidthFactor = 6;

export function createAnnotator(
  container: HTMLDivElement,
  image: HTMLImageElement,
  options: AnnotatorOptions,
): Annotator {
  const natural = { width: image.naturalWidth, height: image.naturalHeight };
  let scale = container.clientWidth / natural.width || 1;
  const stage = new Konva.Stage({
    container,
    width: natural.width * scale,
    height: natural.height * scale,
  });
  const layer = new Konva.Layer({ scaleX: scale, scaleY: scale });
  stage.add(layer);
  let tool: ToolKey = 'freehand';
  const history: Konva.Node[] = [];
  let drawing: { node: Konva.Shape | Konva.Group; start: { x: number; y: number } } | null = null;

  // Widths and fonts follow the picture's size so a mark looks the same on
  // a small and a large screenshot.
  const stroke = () => options.strokeWidth / scale;
  const fontSize = () => Math.max(14, Math.round(18 / scale));
  const pointer = () => layer.getRelativePointerPosition() ?? { x: 0, y: 0 };
  const changed = () => options.onChange(history.length);

  const add = (node: Konva.Shape | Konva.Group) => {
    layer.add(node);
    history.push(node);
    changed();
  };

  const placeText = (at: { x: number; y: number }, callout: boolean) => {
    options.requestText({ x: at.x * scale, y: at.y * scale }, (text) => {
      if (!text || !text.trim()) return;
      if (!callout) {
        add(new Konva.Text({ x: at.x, y: at.y, text, fontSize: fontSize(), fill: options.color }));
        return;
      }
      const label = new Konva.Label({ x: at.x, y: at.y });
      label.add(
        new Konva.Tag({
          fill: options.color,
          pointerDirection: 'down',
          pointerWidth: fontSize(),
          pointerHeight: fontSize() * 0.7,
          cornerRadius: fontSize() * 0.3,
        }),
      );
      label.add(
        new Konva.Text({ text, fontSize: fontSize(), padding: fontSize() * 0.5, fill: '#ffffff' }),
      );
      add(label);
    });
  };

  stage.on('pointerdown', () => {
    const at = pointer();
    if (tool === 'text' || tool === 'callout') {
      placeText(at, tool === 'callout');
      return;
    }
    const common = { stroke: options.color, strokeWidth: stroke(), lineCap: 'round' as const };
    let node: Konva.Shape;
    switch (tool) {
      case 'freehand':
        node = new Konva.Line({ ...common, points: [at.x, at.y], lineJoin: 'round' });
        break;
      case 'highlight':
        node = new Konva.Line({
          ...common,
          stroke: kHighlightColor,
          strokeWidth: stroke() * kHighlightWidthFactor,
          opacity: kHighlightOpacity,
          points: [at.x, at.y],
          lineJoin: 'round',
        });
        break;
      case 'arrow':
        node = new Konva.Arrow({
          ...common,
          fill: options.color,
          points: [at.x, at.y, at.x, at.y],
          pointerLength: stroke() * 4,
          pointerWidth: stroke() * 4,
        });
        break;
      case 'rect':
        node = new Konva.Rect({ ...common, x: at.x, y: at.y, width: 0, height: 0 });
        break;
      case 'ellipse':
        node = new Konva.Ellipse({ ...common, x: at.x, y: at.y, radiusX: 0, radiusY: 0 });
        break;
    }
    layer.add(node);
    drawing = { node, start: at };
  });

  stage.on('pointermove', () => {
    if (!drawing) return;
    const at = pointer();
    const { node, start } = drawing;
    if (node instanceof Konva.Arrow) node.points([start.x, start.y, at.x, at.y]);
    else if (node instanceof Konva.Line) node.points([...node.points(), at.x, at.y]);
    else if (node instanceof Konva.Rect) {
      node.position({ x: Math.min(start.x, at.x), y: Math.min(start.y, at.y) });
      node.size({ width: Math.abs(at.x - start.x), height: Math.abs(at.y - start.y) });
    } else if (node instanceof Konva.Ellipse) {
      node.position({ x: (start.x + at.x) / 2, y: (start.y + at.y) / 2 });
      node.radius({ x: Math.abs(at.x - start.x) / 2, y: Math.abs(at.y - start.y) / 2 });
    }
  });

  const finish = () => {
    if (!drawing) return;
    const { node, start } = drawing;
    drawing = null;
    const at = pointer();
    const moved = Math.hypot(at.x - start.x, at.y - start.y) * scale;
    const box = node.getClientRect({ relativeTo: layer });
    if (moved < kMinimumMark_px && Math.max(box.width, box.height) * scale < kMinimumMark_px) {
      node.destroy();
      return;
    }
    history.push(node);
    changed();
  };
  stage.on('pointerup', finish);
  stage.on('pointerleave', finish);

  return {
    setTool: (next) => {
      tool = next;
    },
    undo: () => {
      history.pop()?.destroy();
      changed();
    },
    clear: () => {
      for (const node of history.splice(0)) node.destroy();
      changed();
    },
    count: () => history.length,
    resize: (width) => {
      scale = width / natural.width || 1;
      stage.size({ width: natural.width * scale, height: natural.height * scale });
      layer.scale({ x: scale, y: scale });
    },
    async render(type, quality) {
      const canvas = document.createElement('canvas');
      canvas.width = natural.width;
      canvas.height = natural.height;
      const ctx = canvas.getContext('2d');
      if (!ctx) throw new Error('Canvas 2D context unavailable');
      ctx.drawImage(image, 0, 0, natural.width, natural.height);
      const marks = layer.toCanvas({ pixelRatio: 1 / scale });
      ctx.drawImage(marks, 0, 0, natural.width, natural.height);
      const blob = await new Promise<Blob | null>((resolve) =>
        canvas.toBlob(resolve, type, quality),
      );
      if (!blob) throw new Error('toBlob failed');
      return blob;
    },
    destroy: () => stage.destroy(),
  };
}
