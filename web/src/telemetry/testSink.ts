// A sink that keeps what would have been sent, for the tests of the pages.
import { replaceReportSink, type Breadcrumb, type ReportContext, type ReportLevel } from './sink';

export interface Recorded {
  exceptions: Array<{ error: Error } & ReportContext>;
  messages: Array<{ text: string; level: ReportLevel } & ReportContext>;
  breadcrumbs: Breadcrumb[];
  restore(): void;
}

export function recordReports(): Recorded {
  const recorded: Omit<Recorded, 'restore'> = { exceptions: [], messages: [], breadcrumbs: [] };
  const restore = replaceReportSink({
    exception: (error, context) => {
      recorded.exceptions.push({ error, ...context });
      return `event-${recorded.exceptions.length}`;
    },
    message: (text, level, context) => {
      recorded.messages.push({ text, level, ...context });
    },
    breadcrumb: (breadcrumb) => {
      recorded.breadcrumbs.push(breadcrumb);
    },
  });
  return { ...recorded, restore };
}
