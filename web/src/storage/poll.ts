// One repeating check per page: a check at once (when asked), then one per
// interval until stopped. A late answer after the stop changes nothing.
export interface Poller {
  start(immediately: boolean): void;
  stop(): void;
  running(): boolean;
}

export function poller(interval_ms: number, check: () => Promise<boolean>): Poller {
  let timer: ReturnType<typeof setInterval> | null = null;
  let generation = 0;
  const run = (mine: number) => {
    check().then(
      (done) => {
        if (done && mine === generation) stop();
      },
      // A failed check is only a "not yet".
      () => {},
    );
  };
  function stop() {
    generation++;
    if (timer !== null) clearInterval(timer);
    timer = null;
  }
  return {
    start(immediately) {
      stop();
      const mine = generation;
      if (immediately) run(mine);
      timer = setInterval(() => run(mine), interval_ms);
    },
    stop,
    running: () => timer !== null,
  };
}
