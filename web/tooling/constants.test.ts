// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { parseDsn } from './constants';
import { guardSource } from './root-scripts';

describe('crash-report DSN', () => {
  it.each([
    [
      'https://0123abcd@ingest.example.com/4500000000000001',
      {
        scheme: 'https',
        publicKey: '0123abcd',
        host: 'ingest.example.com',
        projectId: '4500000000000001',
      },
    ],
    [
      'http://0123abcd@127.0.0.1:8080/42',
      { scheme: 'http', publicKey: '0123abcd', host: '127.0.0.1:8080', projectId: '42' },
    ],
    ['', null],
    ['ftp://0123abcd@ingest.example.com/1', null],
    ['https://ingest.example.com/1', null],
    ['https://0123abcd@ingest.example.com/project', null],
  ])('%j', (text, expected) => {
    expect(parseDsn(text)).toEqual(expected);
  });

  it('writes the envelope endpoint into the guard, or none without a DSN', () => {
    const base = {
      backendOrigin: '',
      signInPublishableKey: '',
      release: 'zuvor@0',
      environment: 'production',
    };
    const withDsn = guardSource({
      ...base,
      crashReportDsn: 'https://0123abcd@ingest.example.com/42',
    });
    expect(withDsn).toContain(
      'var envelopeUrl = "https://ingest.example.com/api/42/envelope/?sentry_key=0123abcd&sentry_version=7";',
    );
    expect(withDsn).toContain('var environment = "production";');
    expect(guardSource({ ...base, crashReportDsn: '' })).toContain('var envelopeUrl = "";');
  });
});
