// The bucket credentials form. The secret lives only in this form's state
// and is sent once, in the request body.
import { useState } from 'react';
import { useModal } from '../components/modal';
import {
  defaultS3Endpoint,
  s3Complete,
  s3ErrorText,
  s3Request,
  type S3Fields,
  type S3Request,
} from './s3';

const fields: Array<{
  key: keyof S3Fields;
  label: string;
  type?: 'password';
  help?: string;
  placeholder?: string;
}> = [
  { key: 'accessKeyId', label: 'Access Key ID' },
  { key: 'secretAccessKey', label: 'Secret Access Key', type: 'password' },
  { key: 'endpoint', label: 'Endpoint URL', help: 'Change for R2 / B2 / Wasabi / MinIO.' },
  { key: 'region', label: 'Region' },
  { key: 'bucket', label: 'Bucket name' },
  { key: 'displayName', label: 'Display name (optional)', placeholder: 'e.g. Work R2 bucket' },
];

export function S3Form({
  onSubmit,
  onClose,
}: {
  onSubmit: (request: S3Request) => Promise<unknown>;
  onClose: () => void;
}) {
  const [values, setValues] = useState<S3Fields>({
    accessKeyId: '',
    secretAccessKey: '',
    endpoint: defaultS3Endpoint,
    region: 'us-east-1',
    bucket: '',
    displayName: '',
  });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // A modal: the page behind holds still, and Escape closes the form (and
  // nothing under it), but not while the bucket is being checked.
  useModal(true, busy ? undefined : onClose);

  const submit = async () => {
    setError(null);
    setBusy(true);
    try {
      await onSubmit(s3Request(values));
      onClose();
    } catch (thrown) {
      setError(s3ErrorText(thrown));
      setBusy(false);
    }
  };

  const input = (f: (typeof fields)[number]) => (
    <label key={f.key} className="zuvor-field" style={{ flex: 1 }}>
      {f.label}
      <input
        type={f.type ?? 'text'}
        value={values[f.key]}
        placeholder={f.placeholder}
        disabled={busy}
        autoComplete="off"
        spellCheck={false}
        autoCapitalize="off"
        autoCorrect="off"
        onChange={(e) => setValues((v) => ({ ...v, [f.key]: e.target.value }))}
      />
      {f.help && (
        <span style={{ fontSize: 'var(--text-xs)', color: 'var(--muted)' }}>{f.help}</span>
      )}
    </label>
  );
  const [accessKey, secret, endpoint, region, bucket, name] = fields as [
    (typeof fields)[number],
    (typeof fields)[number],
    (typeof fields)[number],
    (typeof fields)[number],
    (typeof fields)[number],
    (typeof fields)[number],
  ];

  return (
    <div
      className="zuvor-backdrop"
      onMouseDown={(e) => e.target === e.currentTarget && !busy && onClose()}
    >
      <form
        className="zuvor-dialog"
        role="dialog"
        aria-modal="true"
        aria-label="Connect S3 bucket"
        onSubmit={(e) => {
          e.preventDefault();
          if (s3Complete(values) && !busy) void submit();
        }}
      >
        <h2>Connect S3 bucket</h2>
        <p
          style={{
            margin: 0,
            color: 'var(--text-soft)',
            fontSize: 'var(--text-sm)',
            lineHeight: 1.5,
          }}
        >
          Works with AWS S3, Cloudflare R2, Backblaze B2, Wasabi, MinIO, and any other S3-compatible
          storage. Zuvor uploads zuvos directly into your bucket. We never hold the files.
        </p>
        {input(accessKey)}
        {input(secret)}
        {input(endpoint)}
        <div style={{ display: 'flex', gap: 10 }}>
          {input(region)}
          {input(bucket)}
        </div>
        {input(name)}
        {error && (
          <p role="alert" style={{ margin: 0, color: 'var(--accent)' }}>
            {error}
          </p>
        )}
        <div className="zuvor-dialog-actions">
          <button type="button" className="zuvor-button" disabled={busy} onClick={onClose}>
            Cancel
          </button>
          <button
            type="submit"
            className="zuvor-button zuvor-button--primary"
            disabled={busy || !s3Complete(values)}
          >
            {busy ? 'Connecting…' : 'Connect'}
          </button>
        </div>
      </form>
    </div>
  );
}
