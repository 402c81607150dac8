import { Component, type ErrorInfo, type ReactNode } from 'react';
import { captureException, startCrashReporting } from '../telemetry/crashReporting';
import { ErrorScreen } from './ErrorScreen';

interface State {
  error: unknown;
  failed: boolean;
  eventId: string | null;
}

const clean: State = { error: null, failed: false, eventId: null };

// Around the main root: a render failure is recorded and replaced by the
// error screen.
export class MainCrashBoundary extends Component<{ children: ReactNode }, State> {
  state: State = clean;

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, _info: ErrorInfo) {
    this.setState({ eventId: captureException(error) });
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <ErrorScreen
        error={this.state.error}
        eventId={this.state.eventId}
        onReload={() => window.location.reload()}
      />
    );
  }
}

// Around the small overlay windows that report crashes: starts the reduced
// crash reporting, and shows the error as plain text when rendering fails.
export class OverlayCrashBoundary extends Component<{ children: ReactNode }, State> {
  state: State = clean;

  constructor(props: { children: ReactNode }) {
    super(props);
    startCrashReporting('reduced');
  }

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown) {
    captureException(error);
  }

  render() {
    if (!this.state.failed) return this.props.children;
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
