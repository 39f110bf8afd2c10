'use strict';
// The setup flow's and the wallet view's pure helpers, loaded from the real
// app.js without a DOM.

const test = require('node:test');
const assert = require('node:assert/strict');
const { scriptFile } = require('../support/script');
const { abandonAbout } = require('../support/vectors');

const app = require(scriptFile());

test('the two check positions are ascending, an equal second draw taking the next word', () => {
  const cases = [
    // n, first draw, second draw, positions asked
    [12, 11, 11, [0, 11]],
    [12, 0, 0, [0, 1]],
    [12, 5, 5, [5, 6]],
    [12, 7, 2, [2, 7]],
    [12, 2, 7, [2, 7]],
    [24, 23, 23, [0, 23]],
    [24, 23, 0, [0, 23]],
  ];
  for (const [n, a, b, want] of cases) assert.deepEqual(app.checkPositions(n, a, b), want, `${n}: ${a}, ${b}`);
});

test('check positions drawn at random are two distinct words in range', () => {
  for (const n of [12, 24]) {
    const seen = new Set();
    for (let i = 0; i < 4000; i++) {
      const k = app.randomIndex(n);
      assert.ok(Number.isInteger(k) && k >= 0 && k < n, `${k} of ${n}`);
      seen.add(k);
      const [x, y] = app.checkPositions(n, app.randomIndex(n), app.randomIndex(n));
      assert.ok(x < y && x >= 0 && y < n);
    }
    assert.equal(seen.size, n, `every position of ${n} is drawn`);
  }
});

test('a typed recovery phrase is counted in words however it is spaced', () => {
  const twelve = abandonAbout.phrase;
  const cases = [
    [twelve, 12],
    ['  ' + twelve.replaceAll(' ', '   \n\t ') + '\n\n', 12],
    [twelve.toUpperCase().replaceAll(' ', '\r\n'), 12],
    [`${twelve} ${twelve}`, 24],
    [twelve.split(' ').slice(0, 11).join(' '), 11],
    ['', 0],
    [' \n\t ', 0],
    ['word', 1],
  ];
  for (const [text, want] of cases) assert.equal(app.wordCount(text), want, JSON.stringify(text));
});

test('a volume card is tagged by its key files and its removable flag', () => {
  const cases = [
    [{ wallets: [], removable: true }, 'No key yet'],
    [{ wallets: ['a'], removable: true }, 'Already paired with 1 wallet'],
    [{ wallets: ['a', 'b'], removable: true }, 'Already paired with 2 wallets'],
    [{ wallets: [], removable: false }, 'No key yet · not marked removable'],
    [{ wallets: ['a', 'b', 'c'], removable: false }, 'Already paired with 3 wallets · not marked removable'],
  ];
  for (const [volume, want] of cases) assert.equal(app.volumeTag(volume), want, JSON.stringify(volume));
});

test('the stick path before a drive is chosen and the vault places by platform', () => {
  assert.equal(app.placeholderMount(false, 'mac'), '/Volumes/YOUR-STICK');
  assert.equal(app.placeholderMount(false, 'other'), '/Volumes/YOUR-STICK');
  assert.equal(app.placeholderMount(false, 'windows'), 'E:');
  assert.equal(app.placeholderMount(true, 'windows'), 'YOUR-STICK');
  assert.equal(app.placeholderMount(true, 'mac'), 'YOUR-STICK');
  assert.deepEqual(app.VAULT_PATHS, {
    windows: '%APPDATA%\\brisvane\\vault.json',
    mac: '~/Library/Application Support/brisvane/vault.json',
    other: '~/Library/Application Support/brisvane/vault.json',
  });
  assert.equal(app.VAULT_FILE_LIMIT, 65536);
});

test('the receive note names the network, or SOL and SPL tokens on Solana', () => {
  assert.equal(
    app.receiveNote({ id: 'base', name: 'Base', kind: 'evm', symbol: 'ETH' }),
    "Only send ETH and tokens on Base to this address. The same address works on Brisvane's other EVM networks, " +
      'but funds sent on another network only show up there.',
  );
  assert.equal(
    app.receiveNote({ id: 'solana-devnet', name: 'Solana Devnet', kind: 'solana', symbol: 'SOL' }),
    'Only send SOL and Solana (SPL) tokens to this address.',
  );
  assert.equal(app.receiveNote(null), '');
});

test('the QR path draws one unit square per dark module, row by row', () => {
  const dark = new Set(['0,0', '0,2', '1,1', '2,0']);
  assert.equal(
    app.qrPath(3, (r, c) => dark.has(`${r},${c}`)),
    'M0 0h1v1h-1zM2 0h1v1h-1zM1 1h1v1h-1zM0 2h1v1h-1z',
  );
  assert.equal(app.qrPath(2, () => false), '');
});
