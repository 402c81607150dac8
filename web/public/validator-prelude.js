// The schema validator reads its global configuration when its modules are
// evaluated; without code generation it never tries to compile a parser at
// run time, which the page policy forbids. Runs before any module.
globalThis.__zod_globalConfig = Object.assign(globalThis.__zod_globalConfig || {}, {
  jitless: true,
});
