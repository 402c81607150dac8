import { fileURLToPath } from 'node:url';
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';
import pageFloors from './tooling/page-floors.mjs';

export default tseslint.config(
  { ignores: ['dist', '.test-dist', 'test-artifacts', 'node_modules'] },
  {
    files: ['**/*.{ts,tsx}'],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    languageOptions: { ecmaVersion: 2022, globals: { ...globals.browser } },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
    },
  },
  {
    // The floors of src/ (web/README.md, "Where code goes"), as
    // scripts/check-imports keeps the native tree's.
    files: ['src/**/*.{ts,tsx}'],
    plugins: { zuvor: pageFloors },
    rules: {
      'zuvor/floors': ['error', { srcDir: fileURLToPath(new URL('./src', import.meta.url)) }],
    },
  },
  {
    files: ['tooling/**', 'tests/**', '*.config.ts', '**/*.mjs'],
    languageOptions: { globals: { ...globals.node } },
  },
  {
    // The bootstrap guard is a classic script that runs before any module.
    // The build writes its endpoint and environment over the two markers.
    files: ['bootstrap/**/*.js'],
    extends: [js.configs.recommended],
    languageOptions: {
      sourceType: 'script',
      globals: {
        ...globals.browser,
        __ZUVOR_ENVELOPE_URL__: 'readonly',
        __ZUVOR_ENVIRONMENT__: 'readonly',
      },
    },
    rules: { 'no-unused-vars': ['error', { caughtErrorsIgnorePattern: '^_' }] },
  },
);
