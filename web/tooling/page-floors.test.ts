// @vitest-environment node
import { fileURLToPath } from 'node:url';
import { ESLint } from 'eslint';
import { beforeAll, describe, expect, it } from 'vitest';

// The project's own lint configuration, as `npm run lint` runs it.
const webDir = fileURLToPath(new URL('..', import.meta.url));
const eslint = new ESLint({ cwd: webDir });
// The first lint loads the configuration and its plugins.
const kFirstLint_ms = 60_000;
beforeAll(() => eslint.lintText('', { filePath: `${webDir}/src/env.ts` }), kFirstLint_ms);

async function floorMessages(file: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath: `${webDir}/${file}` });
  return (result?.messages ?? []).filter((m) => m.ruleId === 'zuvor/floors').map((m) => m.message);
}

describe('the floors of the pages', () => {
  // File, import, and the floor rule's complaint (null: allowed).
  const cases: Array<[string, string, RegExp | null]> = [
    ['src/api/client.ts', "import { x } from '../records/schemas';", null],
    ['src/api/client.ts', "import { x } from './request';", null],
    ['src/components/Thing.tsx', "import { x } from '../telemetry/report';", null],
    ['src/recording/flow.ts', "import { x } from '../capture/creation';", null],
    ['src/surfaces/main.tsx', "import { x } from '../debugger/mainSide';", null],
    ['src/native/index.ts', "import { env } from '../env';", null],
    [
      'src/env.ts',
      "import { bridge } from './native';",
      /the root \(floor 0\) imports native\/ \(floor 1\)/,
    ],
    [
      'src/telemetry/CrashBoundary.tsx',
      "import { E } from '../components/ErrorScreen';",
      /telemetry\/ \(floor 3\) imports components\/ \(floor 5\)/,
    ],
    [
      'src/helpers/dates.ts',
      "import { t } from '../theme/tokens';",
      /helpers\/ \(floor 1\) imports theme\/ \(floor 1\)/,
    ],
    [
      'src/api/adapter.ts',
      "import { x } from '../library/page';",
      /api\/ \(floor 4\) imports the feature library\//,
    ],
    [
      'src/api/adapter.ts',
      "const m = import('../main-window/session');",
      /imports the feature main-window\//,
    ],
    ['src/api/index.ts', "export * from '../upload/steps';", /imports the feature upload\//],
    [
      'src/capture/x.ts',
      "import { s } from '../surfaces/main';",
      /the feature capture\/ \(floor 7\) imports surfaces\//,
    ],
    ['src/boot/start.tsx', "import { x } from '../../tooling/constants';", /nothing outside src\//],
    // Tests reach any floor: nothing imports them.
    [
      'src/telemetry/CrashBoundary.test.tsx',
      "import { E } from '../components/ErrorScreen';",
      null,
    ],
  ];
  it.each(cases)('%s: %s', async (file, code, complaint) => {
    const messages = await floorMessages(file, code);
    if (complaint === null) expect(messages).toEqual([]);
    else expect(messages).toEqual([expect.stringMatching(complaint)]);
  });
});
