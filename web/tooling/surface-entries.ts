// Which entry module (under src/surfaces/) each surface's page runs; the
// build and the loader's tests read it.
export const surfaceEntries: Record<string, string> = {
  'validation-blank': 'validation-blank',
  'region-overlay': 'capture-overlay',
  'monitor-overlay': 'capture-overlay',
  'camera-overlay': 'camera-overlay',
  'recorder-controls': 'recorder-controls',
  'post-capture': 'post-capture',
  'capture-launcher': 'capture-launcher',
  'window-picker': 'window-picker',
  debugger: 'debugger',
  main: 'main',
};
