import { Placeholder } from '../../components/Placeholder';

// Loaded on first use; the page itself comes with its own work.
export default function LibraryPage() {
  return <Placeholder page="library" title="Library" />;
}
