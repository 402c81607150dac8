// Two small Markdown readers: AI summaries in the detail view and release
// notes. Both read the text into blocks and inline pieces and build every
// element from those pieces; no text ever becomes markup, and a link keeps
// its target only when the target passes the reader's address filter.
import type { CSSProperties, ReactNode } from 'react';
import { ExternalLink } from './ExternalLinkContext';

export type Inline =
  | { kind: 'text'; text: string }
  | { kind: 'code'; text: string }
  | { kind: 'strong'; children: Inline[] }
  | { kind: 'em'; children: Inline[] }
  | { kind: 'link'; href: string; children: Inline[] };

export type Block =
  | { kind: 'code'; text: string }
  | { kind: 'heading'; level: number; children: Inline[] }
  | { kind: 'rule' }
  | { kind: 'list'; ordered: boolean; items: Inline[][] }
  | { kind: 'paragraph'; children: Inline[] };

const lines = (text: string) => text.replace(/\r\n/g, '\n').split('\n');
// The captured group, or '' (a group that took part in the match).
const group = (found: RegExpExecArray, n: number) => found[n] ?? '';
const isBlank = (line: string) => line.trim() === '';

// ---- Summaries -------------------------------------------------------------

const kSummaryFence = /^```/;
const kSummaryHeading = /^(#{1,6})[ \t]+(.*)$/;
const kSummaryRule = /^\s*(?:---|\*\*\*|___)\s*$/;
const kSummaryBullet = /^\s*[-*+][ \t]+(.*)$/;
const kSummaryNumber = /^\s*\d+\.[ \t]+(.*)$/;
// Targets a summary link may point to: the web, mail, and places inside
// the page. Anything else (script or data addresses among them) is no link.
const kSummaryTarget = /^(?:https?:|mailto:|\/|#|\?)/i;

// The first of: a code span, bold, emphasis, a link; at one position in
// that order.
const kSummaryInline =
  /`([^`]+)`|\*\*(.+?)\*\*|__(.+?)__|\*(.+?)\*|_(.+?)_|\[([^\]]*)\]\(([^)]*)\)/;

export function parseSummaryInline(text: string): Inline[] {
  const out: Inline[] = [];
  let rest = text;
  while (rest !== '') {
    const found = kSummaryInline.exec(rest);
    if (!found) break;
    if (found.index > 0) out.push({ kind: 'text', text: rest.slice(0, found.index) });
    const [whole, code, bold1, bold2, em1, em2, label = '', target = ''] = found;
    const bold = bold1 ?? bold2;
    const em = em1 ?? em2;
    if (code !== undefined) out.push({ kind: 'code', text: code });
    else if (bold !== undefined) out.push({ kind: 'strong', children: parseSummaryInline(bold) });
    else if (em !== undefined) out.push({ kind: 'em', children: parseSummaryInline(em) });
    else if (kSummaryTarget.test(target))
      out.push({ kind: 'link', href: target, children: parseSummaryInline(label) });
    else out.push({ kind: 'text', text: whole });
    rest = rest.slice(found.index + whole.length);
  }
  if (rest !== '') out.push({ kind: 'text', text: rest });
  return mergeText(out);
}

export function parseSummary(text: string): Block[] {
  const all = lines(text);
  const at = (n: number) => all[n] ?? '';
  const blocks: Block[] = [];
  let i = 0;
  const startsBlock = (line: string) =>
    kSummaryFence.test(line) ||
    kSummaryHeading.test(line) ||
    kSummaryBullet.test(line) ||
    kSummaryNumber.test(line);
  while (i < all.length) {
    const line = at(i);
    if (kSummaryFence.test(line)) {
      const body: string[] = [];
      i += 1;
      while (i < all.length && !kSummaryFence.test(at(i))) body.push(at(i++));
      if (i < all.length) i += 1;
      blocks.push({ kind: 'code', text: body.join('\n') });
      continue;
    }
    if (isBlank(line)) {
      i += 1;
      continue;
    }
    const heading = kSummaryHeading.exec(line);
    if (heading) {
      blocks.push({
        kind: 'heading',
        level: group(heading, 1).length,
        children: parseSummaryInline(group(heading, 2)),
      });
      i += 1;
      continue;
    }
    if (kSummaryRule.test(line)) {
      blocks.push({ kind: 'rule' });
      i += 1;
      continue;
    }
    const marker = kSummaryBullet.test(line)
      ? kSummaryBullet
      : kSummaryNumber.test(line)
        ? kSummaryNumber
        : null;
    if (marker) {
      const items: Inline[][] = [];
      let item: RegExpExecArray | null;
      while (i < all.length && (item = marker.exec(at(i)))) {
        items.push(parseSummaryInline(group(item, 1)));
        i += 1;
      }
      blocks.push({ kind: 'list', ordered: marker === kSummaryNumber, items });
      continue;
    }
    const joined: string[] = [line];
    i += 1;
    while (i < all.length && !isBlank(at(i)) && !startsBlock(at(i))) joined.push(at(i++));
    blocks.push({ kind: 'paragraph', children: parseSummaryInline(joined.join(' ')) });
  }
  return blocks;
}

// ---- Release notes -----------------------------------------------------------

const kNotesHeading = /^(#{1,4})[ \t]+(\S.*)$/;
const kNotesBullet = /^\s*[-*][ \t]+(.*)$/;
const kNotesNumber = /^\s*\d+\.[ \t]+(.*)$/;
const kNotesInline = /\*\*(.+?)\*\*|\*(.+?)\*|_(.+?)_|`([^`]+)`|\[([^\]]*)\]\(([^)]*)\)/;
const kNotesSchemes = new Set(['http:', 'https:', 'mailto:']);

// A release-notes link goes to its target only when the target is an
// absolute web or mail address; otherwise it goes nowhere ("#").
export function releaseNotesHref(target: string): string {
  const trimmed = target.trim();
  if (trimmed === '') return '#';
  try {
    const url = new URL(trimmed);
    return kNotesSchemes.has(url.protocol) ? trimmed : '#';
  } catch {
    return '#';
  }
}

export function parseReleaseNotesInline(text: string): Inline[] {
  const out: Inline[] = [];
  let rest = text;
  while (rest !== '') {
    const found = kNotesInline.exec(rest);
    if (!found) break;
    if (found.index > 0) out.push({ kind: 'text', text: rest.slice(0, found.index) });
    const [whole, bold, em1, em2, code, label = '', target = ''] = found;
    const em = em1 ?? em2;
    if (bold !== undefined) out.push({ kind: 'strong', children: parseReleaseNotesInline(bold) });
    else if (em !== undefined) out.push({ kind: 'em', children: parseReleaseNotesInline(em) });
    else if (code !== undefined) out.push({ kind: 'code', text: code });
    else
      out.push({
        kind: 'link',
        href: releaseNotesHref(target),
        children: parseReleaseNotesInline(label),
      });
    rest = rest.slice(found.index + whole.length);
  }
  if (rest !== '') out.push({ kind: 'text', text: rest });
  return mergeText(out);
}

export function parseReleaseNotes(text: string): Block[] {
  const all = lines(text);
  const at = (n: number) => all[n] ?? '';
  const blocks: Block[] = [];
  const startsBlock = (line: string) =>
    kNotesHeading.test(line) || kNotesBullet.test(line) || kNotesNumber.test(line);
  let i = 0;
  while (i < all.length) {
    const line = at(i);
    if (isBlank(line)) {
      i += 1;
      continue;
    }
    const heading = kNotesHeading.exec(line);
    if (heading) {
      blocks.push({
        kind: 'heading',
        level: group(heading, 1).length === 4 ? 4 : 3,
        children: parseReleaseNotesInline(group(heading, 2)),
      });
      i += 1;
      continue;
    }
    const marker = kNotesBullet.test(line)
      ? kNotesBullet
      : kNotesNumber.test(line)
        ? kNotesNumber
        : null;
    if (marker) {
      const items: Inline[][] = [];
      let item: RegExpExecArray | null;
      while (i < all.length && (item = marker.exec(at(i)))) {
        items.push(parseReleaseNotesInline(group(item, 1)));
        i += 1;
      }
      blocks.push({ kind: 'list', ordered: marker === kNotesNumber, items });
      continue;
    }
    const joined: string[] = [line];
    i += 1;
    while (i < all.length && !isBlank(at(i)) && !startsBlock(at(i))) joined.push(at(i++));
    blocks.push({ kind: 'paragraph', children: parseReleaseNotesInline(joined.join(' ')) });
  }
  return blocks;
}

function mergeText(pieces: Inline[]): Inline[] {
  const out: Inline[] = [];
  for (const piece of pieces) {
    const last = out[out.length - 1];
    if (piece.kind === 'text' && last?.kind === 'text') last.text += piece.text;
    else out.push(piece);
  }
  return out;
}

// ---- Elements ------------------------------------------------------------------

const codeStyle: CSSProperties = {
  fontFamily: 'var(--font-mono)',
  fontSize: '0.92em',
  background: 'var(--panel)',
  border: '1px solid var(--border)',
  borderRadius: 4,
  padding: '0 4px',
};
const linkStyle: CSSProperties = { color: 'var(--accent)', textDecoration: 'underline' };

function renderInline(pieces: Inline[]): ReactNode[] {
  return pieces.map((piece, at) => {
    switch (piece.kind) {
      case 'text':
        return piece.text;
      case 'code':
        return (
          <code key={at} style={codeStyle}>
            {piece.text}
          </code>
        );
      case 'strong':
        return <strong key={at}>{renderInline(piece.children)}</strong>;
      case 'em':
        return <em key={at}>{renderInline(piece.children)}</em>;
      case 'link':
        return (
          <ExternalLink key={at} href={piece.href} style={linkStyle}>
            {renderInline(piece.children)}
          </ExternalLink>
        );
    }
  });
}

// Heading sizes of a summary: levels 1 and 2 stand out, 5 and 6 are small.
const summaryHeadingSize = (level: number) =>
  level <= 2 ? 'var(--text-xl)' : level <= 4 ? 'var(--text-lg)' : 'var(--text-md)';

function renderBlocks(blocks: Block[], headingSize: (level: number) => string): ReactNode[] {
  return blocks.map((block, at) => {
    switch (block.kind) {
      case 'code':
        return (
          <pre key={at} style={{ ...codeStyle, padding: 10, overflowX: 'auto', whiteSpace: 'pre' }}>
            {block.text}
          </pre>
        );
      case 'heading': {
        const Tag = `h${block.level}` as 'h1';
        return (
          <Tag
            key={at}
            style={{ fontSize: headingSize(block.level), fontWeight: 700, margin: '12px 0 6px' }}
          >
            {renderInline(block.children)}
          </Tag>
        );
      }
      case 'rule':
        return (
          <hr
            key={at}
            style={{ border: 'none', borderTop: '1px solid var(--border)', margin: '12px 0' }}
          />
        );
      case 'list': {
        const Tag = block.ordered ? 'ol' : 'ul';
        return (
          <Tag key={at} style={{ margin: '6px 0', paddingLeft: 22 }}>
            {block.items.map((item, n) => (
              <li key={n}>{renderInline(item)}</li>
            ))}
          </Tag>
        );
      }
      case 'paragraph':
        return (
          <p key={at} style={{ margin: '6px 0', lineHeight: 1.55 }}>
            {renderInline(block.children)}
          </p>
        );
    }
  });
}

export function SummaryMarkdown({ text }: { text: string }) {
  return (
    <div className="zuvor-markdown" data-zuvor-part="summary-markdown">
      {renderBlocks(parseSummary(text), summaryHeadingSize)}
    </div>
  );
}

// Release notes have two heading levels: 3 for sections, 4 below them.
const notesHeadingSize = (level: number) => (level === 3 ? 'var(--text-lg)' : 'var(--text-md)');

export function ReleaseNotesMarkdown({ text }: { text: string }) {
  return (
    <div className="zuvor-markdown" data-zuvor-part="release-notes-markdown">
      {renderBlocks(parseReleaseNotes(text), notesHeadingSize)}
    </div>
  );
}
