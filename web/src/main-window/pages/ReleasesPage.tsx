import { Placeholder } from '../../components/Placeholder';

// Loaded on first use; the page itself comes with its own work.
export default function ReleasesPage() {
  return <Placeholder page="releases" title="Release notes" />;
}
