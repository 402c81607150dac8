// A failure's text as a person reads it. The native transfer layer tags
// network failures for the pages' own decisions ("… [zuvor_error_kind=
// dns_resolution attempts=4]"); the tag stays in reports and breadcrumbs
// and never reaches a screen.
const kindMark = /\s*\[zuvor_error_kind=[^\]]*\]/g;

export function readableFailure(text: string): string {
  return text.replace(kindMark, '').trim();
}
