// The floors of the pages' code (web/README.md, "Where code goes"), as an
// ESLint rule: a module of src/ imports only from its own folder or from a
// floor below its own. The shared floors never reach a feature; features
// may use each other; only the surfaces' entries stand above the features.
// Test files may reach any floor: nothing imports them.
import fs from 'node:fs';
import path from 'node:path';

// Bottom up. A folder of src/ not named here is a feature.
export const floors = [
  // The build constants: env.ts, testOrigins.ts.
  { folders: ['(root)'], level: 0 },
  { folders: ['native', 'media', 'helpers', 'theme'], level: 1 },
  { folders: ['records'], level: 2 },
  { folders: ['telemetry'], level: 3 },
  { folders: ['api'], level: 4 },
  { folders: ['components'], level: 5 },
  { folders: ['boot'], level: 6 },
  { folders: ['(features)'], level: 7, sideways: true },
  { folders: ['surfaces'], level: 8 },
];

const featureFloor = floors.find((f) => f.folders.includes('(features)'));

export function floorOf(folder) {
  return floors.find((f) => f.folders.includes(folder)) ?? featureFloor;
}

// "api/client.ts" -> "api", "api" (its index) -> "api", "env.ts" -> "(root)";
// null outside src/.
export function folderOf(srcDir, file) {
  const rel = path.relative(srcDir, file);
  if (rel.startsWith('..') || path.isAbsolute(rel)) return null;
  const parts = rel.split(path.sep);
  if (parts.length > 1) return parts[0];
  return isFolder(path.join(srcDir, rel)) ? rel : '(root)';
}

function isFolder(where) {
  try {
    return fs.statSync(where).isDirectory();
  } catch {
    return false;
  }
}

// Why `from` may not import `to`, or null when it may.
export function floorViolation(fromFolder, toFolder) {
  if (fromFolder === toFolder) return null;
  const from = floorOf(fromFolder);
  const to = floorOf(toFolder);
  if (to.level < from.level) return null;
  if (to.level === from.level && from.sideways) return null;
  const name = (folder, floor) =>
    floor === featureFloor
      ? `the feature ${folder}/`
      : folder === '(root)'
        ? 'the root'
        : `${folder}/`;
  return `${name(fromFolder, from)} (floor ${from.level}) imports ${name(toFolder, to)} (floor ${to.level}); imports go to a lower floor (web/README.md, "Where code goes")`;
}

const isTest = (file) => /\.test\.[cm]?[jt]sx?$/.test(file);

export const floorsRule = {
  meta: {
    type: 'problem',
    docs: { description: "imports go to the module's own folder or a lower floor" },
    schema: [
      { type: 'object', properties: { srcDir: { type: 'string' } }, additionalProperties: false },
    ],
  },
  create(context) {
    const file = context.filename ?? context.getFilename();
    const srcDir = context.options[0]?.srcDir;
    if (!srcDir || isTest(file)) return {};
    const fromFolder = folderOf(srcDir, file);
    if (fromFolder === null) return {};
    const check = (node, source) => {
      if (typeof source !== 'string' || !source.startsWith('.')) return;
      const toFolder = folderOf(srcDir, path.resolve(path.dirname(file), source));
      if (toFolder === null) {
        context.report({ node, message: `${source}: the pages import nothing outside src/` });
        return;
      }
      const why = floorViolation(fromFolder, toFolder);
      if (why) context.report({ node, message: `${source}: ${why}` });
    };
    const fromSource = (node) => node.source && check(node.source, node.source.value);
    return {
      ImportDeclaration: fromSource,
      ExportNamedDeclaration: fromSource,
      ExportAllDeclaration: fromSource,
      ImportExpression(node) {
        if (node.source.type === 'Literal') check(node.source, node.source.value);
      },
    };
  },
};

export default { rules: { floors: floorsRule } };
