// Where the share menu sends a link. The services' addresses are settings
// of this module: the page policy and the opener let the program open them
// in the user's browser, never inside a window of its own.
export const shareTargetSettings = {
  mailComposer: 'https://mail.google.com/mail/',
  postIntent: 'https://x.com/intent/tweet',
  linkedInShare: 'https://www.linkedin.com/sharing/share-offsite/',
};

export function mailComposerUrl(link: string, title: string): string {
  const q = new URLSearchParams({ view: 'cm', fs: '1', tf: '1', to: '', su: title, body: link });
  return `${shareTargetSettings.mailComposer}?${q}`;
}

export function postIntentUrl(link: string, title: string): string {
  return `${shareTargetSettings.postIntent}?${new URLSearchParams({ url: link, text: title })}`;
}

export function linkedInShareUrl(link: string): string {
  return `${shareTargetSettings.linkedInShare}?${new URLSearchParams({ url: link })}`;
}
