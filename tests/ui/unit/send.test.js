'use strict';
// The send flow's pure parts, loaded from the real app.js without a DOM: the
// amount pattern, the hint and the summary, the sendable assets, the warning
// boxes, the arming of the sign button and the review rows.

const test = require('node:test');
const assert = require('node:assert/strict');
const { scriptFile } = require('../support/script');

const app = require(scriptFile());

// The warning texts of the service, word for word.
const BURN = 'Recipient is a BURN address. Funds sent there are lost forever.';
const SELF = 'You are sending to yourself.';
const CONTRACT = 'Recipient is a smart contract, not a regular wallet.';
const TOKEN_CONTRACT = 'Recipient is the token contract itself. Tokens sent there are usually lost.';
const FIRST = 'First transfer to this address (account does not exist on-chain yet).';

const ETH = { symbol: 'ETH', address: null, amount: '0.3', error: null };
const USDC = { symbol: 'USDC', address: '0x1c7d4b196cb0c7b01d743fbc6116a902379c7238', amount: '12.5', error: null };

test('the amount pattern takes digits with one point, first or last, and nothing else', () => {
  const good = ['12', '12.5', '.5', '12.', '0', '0.000', '007', '1234567890.0987654321'];
  const bad = ['.', '1.2.3', '-1', '1e3', '1,5', '', ' 1', '1 ', '+1', '..5', '5..', '١٢', '0x10', 'NaN', 'Infinity'];
  for (const text of good) assert.ok(app.AMOUNT.test(text), `${JSON.stringify(text)} is well formed`);
  for (const text of bad) assert.ok(!app.AMOUNT.test(text), `${JSON.stringify(text)} is not`);
});

test('the amount hint: what is available, a malformed number, more than the balance', () => {
  const cases = [
    // text, row, acceptable, hint
    ['', ETH, true, '0.3 ETH available'],
    ['   ', ETH, true, '0.3 ETH available'],
    ['0.1', ETH, true, '0.3 ETH available'],
    [' 0.3 ', ETH, true, '0.3 ETH available'],
    ['0.30000', ETH, true, '0.3 ETH available'],
    ['.5', ETH, false, '.5 is more than the 0.3 ETH available'],
    [' 1. ', ETH, false, '1. is more than the 0.3 ETH available'],
    ['0.3000000000000000001', ETH, false, '0.3000000000000000001 is more than the 0.3 ETH available'],
    ['.', ETH, false, 'Enter a number, like 0.25'],
    ['1.2.3', ETH, false, 'Enter a number, like 0.25'],
    ['-1', ETH, false, 'Enter a number, like 0.25'],
    ['1e3', ETH, false, 'Enter a number, like 0.25'],
    ['1,5', ETH, false, 'Enter a number, like 0.25'],
    ['12.5', USDC, true, '12.5 USDC available'],
    ['12.50001', USDC, false, '12.50001 is more than the 12.5 USDC available'],
    // Without a selected asset the hint is empty and only the form is judged.
    ['', null, true, ''],
    ['5', null, true, ''],
    ['abc', null, false, 'Enter a number, like 0.25'],
  ];
  for (const [text, row, ok, hint] of cases) {
    assert.deepEqual(app.amountCheck(text, row), { ok, hint }, `${JSON.stringify(text)} against ${row && row.symbol}`);
  }
});

test('the summary: what is sent, what is left or what is short', () => {
  const cases = [
    // text, row, sending, label, value, shortfall
    ['', ETH, '0 ETH', 'Left in wallet', '0.3', false],
    ['abc', ETH, '0 ETH', 'Left in wallet', '0.3', false],
    ['.', ETH, '0 ETH', 'Left in wallet', '0.3', false],
    ['0.1', ETH, '0.1 ETH', 'Left in wallet', '0.2', false],
    ['0.3', ETH, '0.3 ETH', 'Left in wallet', '0', false],
    ['.5', ETH, '.5 ETH', 'Short by', '0.2', true],
    ['12.', ETH, '12 ETH', 'Short by', '11.7', true],
    [' 0.25 ', ETH, '0.25 ETH', 'Left in wallet', '0.05', false],
    ['12.5', USDC, '12.5 USDC', 'Left in wallet', '0', false],
    ['2.', USDC, '2 USDC', 'Left in wallet', '10.5', false],
    ['0.000000000000000001', { ...ETH, amount: '1' }, '0.000000000000000001 ETH', 'Left in wallet', '0.999999999999999999', false],
    ['100000000000000000000000.5', { ...ETH, amount: '0.5' }, '100000000000000000000000.5 ETH', 'Short by', '100000000000000000000000', true],
  ];
  for (const [text, row, sending, label, left, short] of cases) {
    assert.deepEqual(app.sendSummary(text, row), { sending, label, left, short }, `${JSON.stringify(text)} of ${row.amount}`);
  }
});

test('sendable assets: good rows in the reply\'s order; on Solana only the native coin', () => {
  const rows = [
    { symbol: 'ETH', address: null, amount: '1', error: null },
    { symbol: 'USDC', address: '0xaa', amount: '2', error: null },
    { symbol: 'BAD', address: '0xbb', amount: '?', error: 'eth_call: execution reverted' },
    { symbol: 'DAI', address: '0xcc', amount: '0', error: null },
  ];
  const evm = { id: 'sepolia', kind: 'evm', symbol: 'ETH' };
  assert.deepEqual(app.sendableAssets(rows, evm).map((r) => r.symbol), ['ETH', 'USDC', 'DAI']);
  assert.deepEqual(app.sendableAssets(rows, evm).map(app.assetValue), ['', '0xaa', '0xcc']);
  assert.deepEqual(app.sendableAssets(rows, evm).map(app.assetOption), ['ETH · 1 available', 'USDC · 2 available', 'DAI · 0 available']);

  const solana = { id: 'solana-devnet', kind: 'solana', symbol: 'SOL' };
  const sol = [
    { symbol: 'SOL', address: null, amount: '2', error: null },
    { symbol: 'EPjF…Dt1v', address: 'EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v', amount: '5', error: null },
  ];
  assert.deepEqual(app.sendableAssets(sol, solana).map((r) => r.symbol), ['SOL']);
  // A native row with an error is never offered.
  assert.deepEqual(app.sendableAssets([{ ...sol[0], error: 'getBalance: timed out', amount: '?' }, sol[1]], solana), []);
  assert.deepEqual(app.sendableAssets([], evm), []);
});

test('warning boxes: burn, other hard warnings and soft ones, matched in any letter case', () => {
  const burnBox = {
    title: 'This is a burn address.',
    text: 'Funds sent here are destroyed. Nobody can recover them, including you.',
    hard: true,
  };
  const cases = [
    [BURN, burnBox],
    ['please do not BuRn this', burnBox],
    [TOKEN_CONTRACT, { title: 'Check the recipient.', text: TOKEN_CONTRACT, hard: true }],
    ['Funds are LOST FOREVER', { title: 'Check the recipient.', text: 'Funds are LOST FOREVER', hard: true }],
    ['the Token Contract Itself', { title: 'Check the recipient.', text: 'the Token Contract Itself', hard: true }],
    [SELF, { title: 'Heads up.', text: SELF, hard: false }],
    [CONTRACT, { title: 'Heads up.', text: CONTRACT, hard: false }],
    [FIRST, { title: 'Heads up.', text: FIRST, hard: false }],
    // "lost" alone is not hard: the token-contract text needs "token contract itself".
    ['Tokens sent there are usually lost.', { title: 'Heads up.', text: 'Tokens sent there are usually lost.', hard: false }],
  ];
  for (const [text, want] of cases) assert.deepEqual(app.warningBox(text), want, text);
  for (const text of [BURN, TOKEN_CONTRACT]) assert.ok(app.HARD.test(text), text);
  for (const text of [SELF, CONTRACT, FIRST]) assert.ok(!app.HARD.test(text), text);
});

test('the sign button arms at once without hard warnings, and the first hard warning names it', () => {
  const review = (warnings) => ({ amount: '0.25', asset: 'ETH', warnings });
  const cases = [
    [[], { hard: false, ack: '', sign: 'Sign and send' }],
    [[SELF, CONTRACT], { hard: false, ack: '', sign: 'Sign and send' }],
    [[BURN], { hard: true, ack: 'I understand 0.25 ETH will be destroyed', sign: 'Burn 0.25 ETH' }],
    [[BURN, SELF, TOKEN_CONTRACT], { hard: true, ack: 'I understand 0.25 ETH will be destroyed', sign: 'Burn 0.25 ETH' }],
    [[TOKEN_CONTRACT], { hard: true, ack: 'I checked the recipient and want to continue', sign: 'Sign and send' }],
    // The first hard warning decides, not the first warning.
    [[SELF, TOKEN_CONTRACT, BURN], { hard: true, ack: 'I checked the recipient and want to continue', sign: 'Sign and send' }],
    [[SELF, BURN], { hard: true, ack: 'I understand 0.25 ETH will be destroyed', sign: 'Burn 0.25 ETH' }],
  ];
  for (const [warnings, want] of cases) assert.deepEqual(app.reviewArming(review(warnings)), want, warnings.join(' | '));
});

test('the review rows: From with the account name, grouped addresses, chain id only on EVM', () => {
  const evm = {
    network: 'sepolia', network_name: 'Sepolia', chain_id: 11155111,
    from: '0x52908400098527886E0F7030069857D2E4169EE7', to: '0x000000000000000000000000000000000000dEaD',
    asset: 'USDC', asset_address: '0x1c7D4B196Cb0C7B01d743Fbc6116a902379C7238', amount: '1.5',
    fee: 'up to 0.0004515', fee_symbol: 'ETH', warnings: [],
  };
  assert.deepEqual(app.reviewRows(evm, 'Savings'), [
    ['From', 'Savings\n0x 5290 8400 0985 2788 6E0F\n7030 0698 57D2 E416 9EE7', true],
    ['To', '0x 0000 0000 0000 0000 0000\n0000 0000 0000 0000 dEaD', true],
    ['Network', 'Sepolia · chain id 11155111', false],
    ['Asset', 'USDC · 0x1c7D4B196Cb0C7B01d743Fbc6116a902379C7238', false],
    ['Fee', 'up to 0.0004515 ETH', false],
  ]);
  const sol = {
    network: 'solana-devnet', network_name: 'Solana Devnet', chain_id: 0,
    from: '7EcDhSYGxXyscszYEp35KHN8vvw3svAuLKTzXwCFLtV3', to: '11111111111111111111111111111111',
    asset: 'SOL', asset_address: null, amount: '0.5', fee: '0.000005', fee_symbol: 'SOL', warnings: [FIRST],
  };
  assert.deepEqual(app.reviewRows(sol, 'Account 1'), [
    ['From', 'Account 1\n7EcD hSYG xXys cszY\nEp35 KHN8 vvw3 svAu\nLKTz XwCF LtV3', true],
    ['To', '1111 1111 1111 1111\n1111 1111 1111 1111', true],
    ['Network', 'Solana Devnet', false],
    ['Asset', 'SOL (native)', false],
    ['Fee', '0.000005 SOL', false],
  ]);
});
