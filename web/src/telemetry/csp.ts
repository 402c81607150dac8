// Content the page policy blocked, reported as a warning: on our own pages
// every block is a fault (a script or source the policy was not told of).
import { reportWarning } from './report';

// Enough of a URL or script sample to recognise it.
const field_chars = 200;

export interface CspRecord {
  directive: string;
  blockedUri: string;
  sourceFile: string;
  line: number;
  column: number;
  disposition: string;
  sample: string;
}

export function cspRecord(event: SecurityPolicyViolationEvent): CspRecord {
  return {
    directive: event.effectiveDirective || event.violatedDirective,
    blockedUri: (event.blockedURI ?? '').slice(0, field_chars),
    sourceFile: (event.sourceFile ?? '').slice(0, field_chars),
    line: event.lineNumber,
    column: event.columnNumber,
    disposition: event.disposition,
    sample: (event.sample ?? '').slice(0, field_chars),
  };
}

export function installCspListener(doc: Document = document): () => void {
  const onViolation = (event: SecurityPolicyViolationEvent) => {
    const record = cspRecord(event);
    console.info('[csp] blocked', record);
    reportWarning(`CSP blocked ${record.directive}: ${record.blockedUri}`, 'csp_violation', {
      ...record,
    });
  };
  doc.addEventListener('securitypolicyviolation', onViolation);
  return () => doc.removeEventListener('securitypolicyviolation', onViolation);
}
