import { afterEach, describe, expect, it } from 'vitest';
import type { WindowShapeRect } from '../native/capture';
import { followWindowShape, measureWindowShape } from './windowShape';

// jsdom lays nothing out: each marked element says where it is.
function part(
  box: { x: number; y: number; width: number; height: number },
  style = '',
): HTMLElement {
  const element = document.createElement('div');
  element.setAttribute('data-window-shape', '');
  element.setAttribute('style', style);
  element.getBoundingClientRect = () => new DOMRect(box.x, box.y, box.width, box.height);
  document.body.append(element);
  return element;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
  document.body.replaceChildren();
});

describe('measureWindowShape', () => {
  it('gives each visible marked part with its largest corner radius', () => {
    part(
      { x: 16, y: 4.5, width: 400, height: 176 },
      'border-top-left-radius: 20px; border-top-right-radius: 20px',
    );
    part({ x: 0, y: 0, width: 240, height: 120 }, 'border-bottom-left-radius: 50%');
    part({ x: 8, y: 8, width: 60, height: 40 }, 'border-top-right-radius: 10px 30px');
    part({ x: 1, y: 1, width: 0, height: 10 });
    part({ x: 1, y: 1, width: 10, height: 10 }, 'visibility: hidden');
    const unmarked = document.createElement('div');
    unmarked.getBoundingClientRect = () => new DOMRect(0, 0, 50, 50);
    document.body.append(unmarked);
    expect(measureWindowShape(document)).toEqual([
      { x: 16, y: 4.5, width: 400, height: 176, radius: 20 },
      // A percentage of each side; an ellipse counts by its longer axis.
      { x: 0, y: 0, width: 240, height: 120, radius: 120 },
      { x: 8, y: 8, width: 60, height: 40, radius: 30 },
    ]);
  });
});

describe('followWindowShape', () => {
  it('sends the shape at once, again when the parts change, and never the same twice', async () => {
    const sent: WindowShapeRect[][] = [];
    const panel = part({ x: 10, y: 10, width: 100, height: 50 });
    const stop = followWindowShape(document, async (shape) => void sent.push(shape));
    expect(sent).toEqual([[{ x: 10, y: 10, width: 100, height: 50, radius: 0 }]]);

    // A menu opens over the panel, then closes again.
    const menu = part({ x: 10, y: -40, width: 80, height: 30 });
    await settle();
    expect(sent).toHaveLength(2);
    expect(sent[1]).toHaveLength(2);
    menu.remove();
    await settle();
    expect(sent[2]).toEqual(sent[0]);

    // A change that moves nothing sends nothing.
    panel.className = 'hovered';
    await settle();
    expect(sent).toHaveLength(3);

    panel.remove();
    await settle();
    expect(sent[3]).toEqual([]);
    stop();
    part({ x: 0, y: 0, width: 5, height: 5 });
    await settle();
    expect(sent).toHaveLength(4);
  });

  it('sends a shape the program refused again with the next change', async () => {
    const sent: number[] = [];
    let refuse = true;
    part({ x: 0, y: 0, width: 20, height: 20 });
    const stop = followWindowShape(document, async (shape) => {
      sent.push(shape.length);
      if (refuse) throw new Error('the window is closed');
    });
    await settle();
    refuse = false;
    document.body.append(document.createElement('span'));
    await settle();
    expect(sent).toEqual([1, 1]);
    stop();
  });
});
