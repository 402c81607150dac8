// The body of "/page-entry.js"; the build writes the entries in.
import { writePageEntry, type PageEntry } from './pageEntry';

declare const __ZUVOR_PAGE_ENTRIES__: Record<string, PageEntry>;

writePageEntry(__ZUVOR_PAGE_ENTRIES__);
