import { act, type ReactElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ExternalLinkProvider } from './ExternalLinkContext';
import {
  ReleaseNotesMarkdown,
  SummaryMarkdown,
  parseReleaseNotes,
  parseSummary,
  releaseNotesHref,
} from './Markdown';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const mounted: Array<{ root: Root; container: HTMLElement }> = [];
afterEach(() => {
  for (const { root, container } of mounted.splice(0)) {
    act(() => root.unmount());
    container.remove();
  }
});

function render(element: ReactElement): HTMLElement {
  const container = document.createElement('div');
  document.body.append(container);
  const root = createRoot(container);
  mounted.push({ root, container });
  act(() => root.render(element));
  return container;
}

// Every element a reader may build; anything else came from the text.
const kBuilt = new Set(
  ['div', 'p', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'ul', 'ol', 'li'].concat([
    'strong',
    'em',
    'code',
    'pre',
    'hr',
    'a',
  ]),
);
const tags = (root: HTMLElement) => [...root.querySelectorAll('*')].map((el) => el.localName);
const links = (root: HTMLElement) =>
  [...root.querySelectorAll('a')].map((a) => [a.textContent, a.getAttribute('href')]);

const readers = [
  ['summary', (text: string) => <SummaryMarkdown text={text} />],
  ['release notes', (text: string) => <ReleaseNotesMarkdown text={text} />],
] as const;

describe.each(readers)('the %s reader never turns text into markup', (_name, element) => {
  it.each([
    '<script>window.__owned = 1</script>',
    '<style>body { display: none }</style>',
    '<iframe src="https://example.com"></iframe>',
    '<img src="x" onerror="window.__owned = 1">',
    '**<b>bold</b>** and `<i>code</i>`',
    '- <svg onload="window.__owned = 1"></svg>',
    '# <a href="javascript:alert(1)">heading</a>',
    '[<script>x</script>](https://example.com)',
  ])('%s stays text', (text) => {
    const root = render(element(text));
    for (const tag of tags(root)) expect(kBuilt).toContain(tag);
    expect(root.querySelector('[onerror], [onload], [style*="display: none"]')).toBeNull();
    expect(root.textContent).toContain('<');
    expect((window as { __owned?: number }).__owned).toBeUndefined();
  });
});

describe('summary links', () => {
  it.each([
    // [written, shown text, href or null for no link]
    ['[site](https://example.com/a?b=1)', 'site', 'https://example.com/a?b=1'],
    ['[mail](MAILTO:me@example.com)', 'mail', 'MAILTO:me@example.com'],
    ['[here](/v/abc)', 'here', '/v/abc'],
    ['[part](#notes)', 'part', '#notes'],
    ['[q](?tab=ai)', 'q', '?tab=ai'],
    ['[x](javascript:alert(1))', '[x](javascript:alert(1))', null],
    ['[x](JavaScript:alert(1))', '[x](JavaScript:alert(1))', null],
    ['[x](data:text/html,<b>hi</b>)', '[x](data:text/html,<b>hi</b>)', null],
    ['[x]( javascript:alert(1))', '[x]( javascript:alert(1))', null],
    ['[x](vbscript:msgbox)', '[x](vbscript:msgbox)', null],
    ['[x](file:///etc/passwd)', '[x](file:///etc/passwd)', null],
  ])('%s', (text, shown, href) => {
    const root = render(<SummaryMarkdown text={text} />);
    expect(root.textContent).toBe(shown);
    expect(links(root)).toEqual(href === null ? [] : [[shown, href]]);
  });
});

describe('release-notes links', () => {
  it.each([
    ['https://example.com/notes', 'https://example.com/notes'],
    ['  https://example.com/x  ', 'https://example.com/x'],
    ['mailto:team@example.com', 'mailto:team@example.com'],
    ['javascript:alert(1)', '#'],
    ['JAVASCRIPT:alert(1)', '#'],
    ['data:text/html,hi', '#'],
    ['/relative/path', '#'],
    ['ftp://example.com', '#'],
    ['', '#'],
  ])('%s points to %s', (target, href) => {
    expect(releaseNotesHref(target)).toBe(href);
    const root = render(<ReleaseNotesMarkdown text={`[go](${target})`} />);
    expect(links(root)).toEqual([['go', href]]);
  });
});

describe('summary blocks', () => {
  it.each([
    [
      'a fence never closed keeps the rest as code',
      '```\nline 1\n\n**not bold**',
      [{ kind: 'code', text: 'line 1\n\n**not bold**' }],
    ],
    [
      'a closed fence ends, and the text after it is a paragraph',
      '```js\nx = 1\n```\nafter',
      [
        { kind: 'code', text: 'x = 1' },
        { kind: 'paragraph', children: [{ kind: 'text', text: 'after' }] },
      ],
    ],
    [
      'headings keep their level; "#x" is text',
      '# One\r\n###### Six\r\n#x',
      [
        { kind: 'heading', level: 1, children: [{ kind: 'text', text: 'One' }] },
        { kind: 'heading', level: 6, children: [{ kind: 'text', text: 'Six' }] },
        { kind: 'paragraph', children: [{ kind: 'text', text: '#x' }] },
      ],
    ],
    [
      'rules, lists of each kind, a paragraph joined with blanks',
      ' *** \n- a\n  + b\n1. c\n22. d\np\nq',
      [
        { kind: 'rule' },
        {
          kind: 'list',
          ordered: false,
          items: [[{ kind: 'text', text: 'a' }], [{ kind: 'text', text: 'b' }]],
        },
        {
          kind: 'list',
          ordered: true,
          items: [[{ kind: 'text', text: 'c' }], [{ kind: 'text', text: 'd' }]],
        },
        { kind: 'paragraph', children: [{ kind: 'text', text: 'p q' }] },
      ],
    ],
    [
      'inline pieces in order',
      'a `c*d*` **b _e_** __u__ *i* _j_',
      [
        {
          kind: 'paragraph',
          children: [
            { kind: 'text', text: 'a ' },
            { kind: 'code', text: 'c*d*' },
            { kind: 'text', text: ' ' },
            {
              kind: 'strong',
              children: [
                { kind: 'text', text: 'b ' },
                { kind: 'em', children: [{ kind: 'text', text: 'e' }] },
              ],
            },
            { kind: 'text', text: ' ' },
            { kind: 'strong', children: [{ kind: 'text', text: 'u' }] },
            { kind: 'text', text: ' ' },
            { kind: 'em', children: [{ kind: 'text', text: 'i' }] },
            { kind: 'text', text: ' ' },
            { kind: 'em', children: [{ kind: 'text', text: 'j' }] },
          ],
        },
      ],
    ],
  ] as const)('%s', (_name, text, blocks) => {
    expect(parseSummary(text)).toEqual(blocks);
  });
});

describe('release-notes blocks', () => {
  it.each([
    [
      'one to three "#" are level 3, four are level 4, five are text',
      '# A\n### B\n#### C\n##### D',
      [
        { kind: 'heading', level: 3, children: [{ kind: 'text', text: 'A' }] },
        { kind: 'heading', level: 3, children: [{ kind: 'text', text: 'B' }] },
        { kind: 'heading', level: 4, children: [{ kind: 'text', text: 'C' }] },
        { kind: 'paragraph', children: [{ kind: 'text', text: '##### D' }] },
      ],
    ],
    [
      'lists of each kind; "+" is no item; a paragraph up to the next item',
      '- a\n* b\n1. c\n+ d\ne\n- f',
      [
        {
          kind: 'list',
          ordered: false,
          items: [[{ kind: 'text', text: 'a' }], [{ kind: 'text', text: 'b' }]],
        },
        { kind: 'list', ordered: true, items: [[{ kind: 'text', text: 'c' }]] },
        { kind: 'paragraph', children: [{ kind: 'text', text: '+ d e' }] },
        { kind: 'list', ordered: false, items: [[{ kind: 'text', text: 'f' }]] },
      ],
    ],
    [
      'no code fences and no "__" bold',
      '```\n__x__',
      [
        {
          kind: 'paragraph',
          children: [
            { kind: 'text', text: '``` ' },
            { kind: 'em', children: [{ kind: 'text', text: '_x' }] },
            { kind: 'text', text: '_' },
          ],
        },
      ],
    ],
  ] as const)('%s', (_name, text, blocks) => {
    expect(parseReleaseNotes(text)).toEqual(blocks);
  });
});

describe('links inside the program', () => {
  it('go to the window opener, which gets the address; the page does not navigate', () => {
    const open = vi.fn();
    const root = render(
      <ExternalLinkProvider open={open}>
        <SummaryMarkdown text="[site](https://example.com/)" />
      </ExternalLinkProvider>,
    );
    const link = root.querySelector('a')!;
    expect(link.getAttribute('target')).toBeNull();
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    act(() => void link.dispatchEvent(click));
    expect(click.defaultPrevented).toBe(true);
    expect(open).toHaveBeenCalledWith('https://example.com/');
  });

  it('without an opener open a new window that cannot reach back', () => {
    const root = render(<ReleaseNotesMarkdown text="[site](https://example.com/)" />);
    const link = root.querySelector('a')!;
    expect(link.getAttribute('target')).toBe('_blank');
    expect(link.getAttribute('rel')).toBe('noopener noreferrer');
  });
});
