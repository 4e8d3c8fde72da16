// Loads the Node peers installed from tests/peer's lock file, so the bench
// scripts use exactly the versions the tests judge with.
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

const fromPeers = createRequire(new URL('../tests/peer/package.json', import.meta.url));

// The module `specifier` (a package or one of its entry points) as the peers resolve it.
export const load = (specifier) => import(pathToFileURL(fromPeers.resolve(specifier)).href);

// The test key that bench/signing_bench.cpp and bench/paid_call.cpp sign with.
export const TEST_KEY = '0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80';
export { transferWithAuthorization } from '../tests/peer/judge-types.mjs';
