// A stand-in for the hosted sign-in service's client library, installed in
// the page before its scripts as `window.__zuvorSignInClient`. It knows the
// accounts, codes and tickets of the test (`config`) and records what the
// page asked of it in `window.__fakeSignIn.calls`. Its session tokens are
// the ones the fake backend was told to accept. Plain script text: it runs
// in the page as it stands.
(config) => {
  const calls = [];
  const state = { activeSession: null, loaded: false };
  const sessions = new Map();
  let nextSession = 1;
  window.__fakeSignIn = { calls, state, config };

  const serviceError = (code, message, longMessage) => {
    const error = new Error(message);
    error.errors = [{ code, message, longMessage: longMessage ?? message }];
    return error;
  };
  const newSession = (token) => {
    const id = `sess_fake_${nextSession++}`;
    sessions.set(id, token);
    return id;
  };
  const accountOf = (email) => (config.accounts ?? []).find((a) => a.email === email);
  const complete = (token) => ({
    status: 'complete',
    createdSessionId: newSession(token),
    supportedFirstFactors: null,
  });

  const client = {
    get loaded() {
      return state.loaded;
    },
    async load() {
      calls.push({ op: 'load' });
      if (config.neverLoads) await new Promise(() => {});
      state.loaded = true;
    },
    async reloadInitialResources() {
      calls.push({ op: 'reloadInitialResources' });
    },
    hasSignInResource: () => true,
    hasSession: () => state.activeSession !== null,
    canSetActive: () => true,
    async createSignIn(params) {
      calls.push({ op: 'signIn.create', strategy: params.strategy ?? null });
      if (params.strategy === 'ticket') {
        const outcome = (config.tickets ?? {})[params.ticket];
        if (!outcome) throw serviceError('ticket_invalid', 'Invalid ticket');
        if (outcome.error) {
          throw serviceError(outcome.error.code, outcome.error.message, outcome.error.longMessage);
        }
        return complete(outcome.sessionToken);
      }
      if (config.sessionExpired) {
        throw serviceError('session_not_active', 'You are signed out');
      }
      const account = accountOf(params.identifier);
      if (!account) {
        throw serviceError(
          'form_identifier_not_found',
          "Couldn't find your account.",
          "Couldn't find your account.",
        );
      }
      if (params.password !== undefined) {
        if (params.password !== account.password) {
          throw serviceError(
            'form_password_incorrect',
            'Password is incorrect.',
            'Password is incorrect. Try again, or use another method.',
          );
        }
        return complete(account.sessionToken);
      }
      const attempt = {
        status: 'needs_first_factor',
        createdSessionId: null,
        supportedFirstFactors: [{ strategy: 'email_code', emailAddressId: 'idn_fake' }],
        async prepareFirstFactor(factor) {
          calls.push({ op: 'signIn.prepareFirstFactor', strategy: factor.strategy });
        },
        async attemptFirstFactor({ code }) {
          calls.push({ op: 'signIn.attemptFirstFactor' });
          if (code !== account.code) {
            throw serviceError('form_code_incorrect', 'Incorrect code');
          }
          return complete(account.sessionToken);
        },
      };
      return attempt;
    },
    async createSignUp({ emailAddress }) {
      calls.push({ op: 'signUp.create' });
      const signUp = (config.signUps ?? []).find((s) => s.email === emailAddress);
      return {
        status: 'missing_requirements',
        createdSessionId: null,
        async prepareEmailAddressVerification() {
          calls.push({ op: 'signUp.prepareEmailAddressVerification' });
        },
        async attemptEmailAddressVerification({ code }) {
          calls.push({ op: 'signUp.attemptEmailAddressVerification' });
          if (!signUp || code !== signUp.code)
            throw serviceError('form_code_incorrect', 'Incorrect code');
          return { status: 'complete', createdSessionId: newSession(signUp.sessionToken) };
        },
      };
    },
    async setActive(sessionId) {
      calls.push({ op: 'setActive' });
      state.activeSession = sessionId;
    },
    async getSessionToken() {
      return state.activeSession ? (sessions.get(state.activeSession) ?? null) : null;
    },
    async signOut() {
      calls.push({ op: 'signOut' });
      state.activeSession = null;
    },
  };
  window.__zuvorSignInClient = () => client;
};
