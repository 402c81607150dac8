// Where the reaction picker opens beside the control that opened it.
import { describe, expect, it } from 'vitest';
import { placePicker, reactionEmoji } from './ReactionPicker';

const view = { width: 800, height: 600 };
const picker = { width: 200, height: 120 };

describe('the reaction picker', () => {
  it.each([
    [
      'above its anchor, centred',
      { left: 300, top: 300, width: 40, height: 30 },
      { left: 220, top: 172 },
    ],
    [
      'below when there is no room above',
      { left: 300, top: 100, width: 40, height: 30 },
      { left: 220, top: 138 },
    ],
    ['inside the left edge', { left: 0, top: 300, width: 20, height: 20 }, { left: 8, top: 172 }],
    [
      'inside the right edge',
      { left: 780, top: 300, width: 20, height: 20 },
      { left: 592, top: 172 },
    ],
    [
      'inside the bottom when it fits nowhere',
      { left: 300, top: 20, width: 40, height: 560 },
      { left: 220, top: 472 },
    ],
  ])('opens %s', (_, anchor, placed) => {
    expect(placePicker(anchor, picker, view)).toEqual(placed);
  });

  it('offers the fifteen reactions in their order', () => {
    expect(reactionEmoji.join('')).toBe('👍❤️😂🎉🤔👀🔥👏🙏💪✅💯👋✨⭐');
  });
});
