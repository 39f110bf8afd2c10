'use strict';
// The page script's pure helpers, loaded from the real app.js without a DOM.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { scriptFile, joinSources, scriptParts } = require('../support/script');

const app = require(scriptFile());
const { ui, short, grouped, net, acct, addressFor, stickName, cmpDec, subDec } = app;

const EVM = '0x52908400098527886E0F7030069857D2E4169EE7';
const SOL = '7EcDhSYGxXyscszYEp35KHN8vvw3svAuLKTzXwCFLtV3';

test('app.js is the files of ui/src joined in the listed order, helpers first', () => {
  assert.deepEqual(scriptParts(), ['helpers.js', 'frame.js', 'setup.js', 'wallet.js', 'send.js']);
  const joined = joinSources();
  assert.ok(joined.startsWith("'use strict';\n"), 'strict mode must cover the whole script');
  assert.equal(fs.readFileSync(scriptFile(), 'utf8'), joined);
});

test('the page state starts as the frame describes it', () => {
  assert.deepEqual(
    { ...ui, setup: { ...ui.setup }, wallet: { ...ui.wallet }, send: { ...ui.send } },
    {
      status: null,
      networks: [],
      network: 'ethereum',
      setup: { step: 1, mode: 'create', mount: null, phrase: null, words: 12, confirm: [], checked: false },
      wallet: { account: 0, tab: 'assets', assets: [], assetsReq: 0 },
      send: { pendingId: null, opener: null },
    },
  );
});

test('short keeps up to 16 characters and cuts longer texts to 6 + … + 4', () => {
  const cases = [
    ['', ''],
    ['abc', 'abc'],
    ['0123456789abcdef', '0123456789abcdef'],
    ['0123456789abcdefg', '012345…defg'],
    [EVM, '0x5290…9EE7'],
    [SOL, '7EcDhS…LtV3'],
  ];
  for (const [input, want] of cases) assert.equal(short(input), want, JSON.stringify(input));
  assert.equal(short('0123456789abcdefg').length, 11);
});

test('grouped cuts addresses into groups of four on rows', () => {
  const cases = [
    [EVM, '0x 5290 8400 0985 2788 6E0F\n7030 0698 57D2 E416 9EE7'],
    [SOL, '7EcD hSYG xXys cszY\nEp35 KHN8 vvw3 svAu\nLKTz XwCF LtV3'],
    // 43 characters: the last group is shorter.
    [SOL.slice(0, 43), '7EcD hSYG xXys cszY\nEp35 KHN8 vvw3 svAu\nLKTz XwCF LtV'],
    ['0xabcdef', '0x abcd ef'],
    ['abcdefgh', 'abcd efgh'],
    ['', ''],
  ];
  for (const [input, want] of cases) assert.equal(grouped(input), want, input);

  // Row shapes: two rows of five for a 40-digit EVM address; 4, 4, 3 for Solana.
  assert.deepEqual(grouped(EVM).split('\n').map((r) => r.replace(/^0x /, '').split(' ').length), [5, 5]);
  assert.deepEqual(grouped(SOL).split('\n').map((r) => r.split(' ').length), [4, 4, 3]);
});

test('stickName is the last non-empty part of the mount', () => {
  const cases = [
    ['/Volumes/KEY', 'KEY'],
    ['/Volumes/KEY/', 'KEY'],
    ['/media/me/MY STICK//', 'MY STICK'],
    ['E:\\', 'E:'],
    ['C:\\sticks\\blue\\', 'blue'],
    ['/', 'your stick'],
    ['\\/', 'your stick'],
    ['', 'your stick'],
    [null, 'your stick'],
    [undefined, 'your stick'],
  ];
  for (const [mount, want] of cases) {
    ui.status = { has_vault: true, unlocked: false, usb_present: mount != null, usb_mount: mount, accounts: [] };
    assert.equal(stickName(), want, String(mount));
  }
  ui.status = null;
  assert.equal(stickName(), 'your stick');
});

test('cmpDec compares decimal texts exactly', () => {
  const cases = [
    ['.5', '0.3', 1],
    ['007.10', '7.1', 0],
    ['10', '9.99', 1],
    ['0.05', '0.5', -1],
    ['0', '0.000', 0],
    ['', '0', 0],
    ['.', '0', 0],
    [' 1.5 ', '1.50', 0],
    ['12.', '12', 0],
    ['000', '0', 0],
    ['1', '0.999999999999999999999', 1],
    ['123456789012345678901234567890.000000000000000001', '123456789012345678901234567890', 1],
    ['9007199254740993', '9007199254740992', 1],
    ['0.1', '0.10000000000000000001', -1],
    ['100', '99.999', 1],
    ['5', '50', -1],
  ];
  for (const [a, b, want] of cases) {
    assert.equal(cmpDec(a, b), want, `cmpDec(${a}, ${b})`);
    assert.equal(cmpDec(b, a), want === 0 ? 0 : -want, `cmpDec(${b}, ${a})`);
  }
});

test('subDec gives the exact difference in shortest form', () => {
  const cases = [
    ['1.5', '0.25', '1.25'],
    ['2', '2.000', '0'],
    ['.5', '0.3', '0.2'],
    ['1.50', '0', '1.5'],
    ['10.5', '0.5', '10'],
    ['100', '1', '99'],
    ['0.3', '0.3', '0'],
    ['1', '0.000000000000000001', '0.999999999999999999'],
    ['340282366920938463463.374607431768211455', '0.000000000000000001', '340282366920938463463.374607431768211454'],
    ['12.', '2', '10'],
    ['0.05', '0.04', '0.01'],
  ];
  for (const [a, b, want] of cases) assert.equal(subDec(a, b), want, `subDec(${a}, ${b})`);
});

// Decimal texts against a reference on scaled integers.
test('cmpDec and subDec agree with integer arithmetic on random amounts', () => {
  let seed = 12345;
  const rand = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const digits = (n) => Array.from({ length: n }, () => String(rand(10))).join('');
  const amount = () => {
    const whole = rand(4) === 0 ? '' : digits(1 + rand(25));
    const frac = rand(3) === 0 ? '' : digits(rand(19));
    return frac || rand(2) ? whole + '.' + frac : whole || '0';
  };
  const scaled = (text, d) => {
    const [w, f = ''] = text.split('.');
    return BigInt((w || '0') + f.padEnd(d, '0'));
  };
  for (let i = 0; i < 2000; i++) {
    const a = amount();
    const b = amount();
    const d = Math.max((a.split('.')[1] || '').length, (b.split('.')[1] || '').length);
    const x = scaled(a, d);
    const y = scaled(b, d);
    const want = x === y ? 0 : x > y ? 1 : -1;
    assert.equal(cmpDec(a, b), want, `cmpDec(${a}, ${b})`);
    const [hi, lo] = want >= 0 ? [a, b] : [b, a];
    const diff = subDec(hi, lo);
    assert.match(diff, /^(0|[1-9]\d*)(\.\d*[1-9])?$/, `subDec(${hi}, ${lo}) = ${diff}`);
    const e = Math.max(d, (diff.split('.')[1] || '').length);
    assert.equal(scaled(diff, e), scaled(hi, e) - scaled(lo, e), `subDec(${hi}, ${lo}) = ${diff}`);
  }
});

test('net, acct and addressFor pick the selected entries with their fallbacks', () => {
  const networks = [
    { id: 'ethereum', name: 'Ethereum', kind: 'evm', symbol: 'ETH' },
    { id: 'solana', name: 'Solana', kind: 'solana', symbol: 'SOL' },
  ];
  const accounts = [
    { index: 0, name: 'Main', evm: EVM, sol: SOL },
    { index: 3, name: 'Savings', evm: '0xabc', sol: 'Sav' },
  ];
  ui.networks = [];
  ui.status = null;
  assert.equal(net(), null);
  assert.equal(acct(), null);

  ui.networks = networks;
  ui.status = { has_vault: true, unlocked: false, usb_present: false, usb_mount: null, accounts };
  const cases = [
    ['solana', 3, 'solana', 'Savings', 'Sav'],
    ['ethereum', 0, 'ethereum', 'Main', EVM],
    ['ethereum', 3, 'ethereum', 'Savings', '0xabc'],
    ['gone-network', 7, 'ethereum', 'Main', EVM],
  ];
  for (const [network, account, wantNet, wantAcct, wantAddress] of cases) {
    ui.network = network;
    ui.wallet.account = account;
    assert.equal(net().id, wantNet);
    assert.equal(acct().name, wantAcct);
    assert.equal(addressFor(acct(), net()), wantAddress);
  }
  ui.status = { ...ui.status, accounts: [] };
  assert.equal(acct(), null);

  ui.networks = [];
  ui.status = null;
  ui.network = 'ethereum';
  ui.wallet.account = 0;
});

test('outside a shell and without a web runtime every command is refused', async () => {
  assert.equal(app.WEB, true);
  for (const command of ['get_networks', 'get_status', 'unlock']) {
    await assert.rejects(app.invoke(command, {}), (err) => err === 'unsupported');
  }
});
