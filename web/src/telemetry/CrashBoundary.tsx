import { Component, type ComponentType, type ErrorInfo, type ReactNode } from 'react';
import { captureException, sendCrashFeedback, startCrashReporting } from './crashReporting';

// Where the boundary stands: around the main root a render failure becomes
// the error screen with its reload; around a small overlay window it starts
// the reduced crash reporting and shows the error as plain text.
export type CrashBoundaryKind = 'main' | 'overlay';

// What the main window shows instead of its tree (components/ErrorScreen,
// which the surface hands in: the reporting floor draws no pages itself).
export interface CrashScreenProps {
  error: unknown;
  eventId: string | null;
  onReload: () => void;
  sendFeedback: (text: string, eventId: string) => Promise<void>;
}

interface Props {
  kind: CrashBoundaryKind;
  // The screen of a failed main tree.
  screen?: ComponentType<CrashScreenProps>;
  children: ReactNode;
}

interface State {
  error: unknown;
  failed: boolean;
  eventId: string | null;
}

export class CrashBoundary extends Component<Props, State> {
  state: State = { error: null, failed: false, eventId: null };

  constructor(props: Props) {
    super(props);
    if (props.kind === 'overlay') startCrashReporting('reduced');
  }

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, _info: ErrorInfo) {
    this.setState({ eventId: captureException(error) });
  }

  render() {
    if (!this.state.failed) return this.props.children;
    const Screen = this.props.screen;
    if (this.props.kind === 'main' && Screen) {
      return (
        <Screen
          error={this.state.error}
          eventId={this.state.eventId}
          onReload={() => window.location.reload()}
          sendFeedback={sendCrashFeedback}
        />
      );
    }
    return (
      <div
        role="alert"
        style={{
          padding: 16,
          color: '#eee',
          fontFamily: 'var(--font-mono)',
          whiteSpace: 'pre-wrap',
        }}
      >
        <b>Overlay error:</b>
        <br />
        {String(this.state.error)}
      </div>
    );
  }
}
