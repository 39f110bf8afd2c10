'use strict';
// The wallet view in Chromium against the real service (driver): the accounts
// rail with adding an account, the network choice kept across a reload, the
// account head with the copyable address, the tabs and their underline, the
// balances table's loading and failure rows, and the receive view whose QR
// code an independent reader (jsQR) decodes back to the address.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const jsQR = require('jsqr');
const { assetText, inEachTheme, snapshotThemes, toastMark, toastSeen, until } = require('../support/page');
const { browserHarness, namingMissing, createWallet, PASSWORD } = require('../support/harness');
const { channels, contrast } = require('../support/colours');

const SLOW = 120000;

const suite = browserHarness();

// Runs `fn` with a driver whose service holds a new wallet, and its status.
function withWallet(fn) {
  return suite.withDriver(async (driver) => fn(driver, await createWallet(driver)));
}

function open(driver, options = {}) {
  return suite.open(driver, { storage: {}, reducedMotion: 'reduce', ...options });
}

async function walletShown(page) {
  await until(page, () => !document.getElementById('wallet').hidden && ui.networks.length > 0);
}

function short(text) {
  return text.length > 16 ? `${text.slice(0, 6)}…${text.slice(-4)}` : text;
}

function headState(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      name: $('account-name').textContent,
      net: $('account-net').textContent,
      label: $('account-name').parentElement.textContent,
      addressText: $('address-text').textContent,
      title: $('address').title,
      addressShown: !$('address').hidden,
      receiveLabel: $('receive-label').textContent,
      receive: $('receive').textContent,
      note: $('receive-note').textContent,
      addToken: !$('add-token').hidden,
      qrLabel: $('qr').getAttribute('aria-label'),
    };
  });
}

function railState(page) {
  return page.evaluate(() => [...document.querySelectorAll('#accounts li > button')].map((b) => ({
    name: b.querySelector('.account-name').textContent,
    address: b.querySelector('.account-addr').textContent,
    current: b.getAttribute('aria-current'),
  })));
}

// Reads the QR box as it is painted, with jsQR.
async function readQR(page) {
  const png = await page.locator('#qr').screenshot();
  const image = await page.evaluate(async (bytes) => {
    const bitmap = await createImageBitmap(new Blob([new Uint8Array(bytes)], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    return { width: bitmap.width, height: bitmap.height, data: [...ctx.getImageData(0, 0, bitmap.width, bitmap.height).data] };
  }, [...png]);
  const found = jsQR(Uint8ClampedArray.from(image.data), image.width, image.height);
  return found ? found.data : null;
}

function qrShape(page) {
  return page.evaluate(() => {
    const box = document.getElementById('qr');
    const svg = box.querySelector('svg');
    const paths = svg ? svg.querySelectorAll('path') : [];
    return {
      children: box.children.length,
      ns: svg && svg.namespaceURI,
      viewBox: svg && svg.getAttribute('viewBox'),
      rendering: svg && svg.getAttribute('shape-rendering'),
      paths: paths.length,
      squares: paths.length ? (paths[0].getAttribute('d').match(/M/g) || []).length : 0,
      form: paths.length ? /^(M\d+ \d+h1v1h-1z)+$/.test(paths[0].getAttribute('d')) : false,
      box: getComputedStyle(box).backgroundColor,
      ink: paths.length ? getComputedStyle(paths[0]).fill : null,
    };
  });
}

// Holds the service's replies to get_balances until released, so that the
// page's loading rows can be seen; the replies themselves are the service's.
// Every request is held, whatever asked for it: the page's start may ask for
// the balances after the wallet shows (a wallet-state event may show it
// first), beside the request a test makes the page send.
function holdBalances(page) {
  return page.evaluate(() => {
    window.__held = [];
    const through = shellBridge.invoke.bind(shellBridge);
    shellBridge.invoke = (command, args) => {
      const reply = through(command, args);
      if (command !== 'get_balances') return reply;
      return new Promise((resolve, reject) => {
        window.__held.push({ network: args.network, release: () => reply.then(resolve, reject) });
      });
    };
  });
}

test('the wallet view markup has every element, text and start state', async () => {
  const p = await suite.open(null);
  try {
    const doc = await p.page.evaluate((html) => {
      const d = new DOMParser().parseFromString(html, 'text/html');
      const $ = (id) => d.getElementById(id);
      const text = (node) => (node ? node.textContent.replace(/\s+/g, ' ').trim() : null);
      const attrs = (node, ...names) => Object.fromEntries(names.map((n) => [n, node ? node.getAttribute(n) : null]));
      const main = d.querySelector('#wallet .main');
      return {
        rail: {
          label: d.querySelector('#wallet .rail').getAttribute('aria-label'),
          order: [...d.querySelector('#wallet .rail').children].map((n) => n.id || n.className),
          small: text(d.querySelector('#wallet .rail .label')),
          accounts: $('accounts').tagName,
          add: { hidden: $('add-account').hidden, ...attrs($('new-account-name'), 'placeholder'), label: text(d.querySelector('label[for="new-account-name"]')) },
          plus: { text: text(d.querySelector('#add-account button')), ...attrs(d.querySelector('#add-account button'), 'aria-label', 'title', 'type') },
          hint: text($('add-account-hint')),
          export: { text: text($('export-vault')), hidden: $('export-vault').hidden, cls: $('export-vault').className, type: $('export-vault').type },
        },
        mainOrder: [...main.children].map((n) => n.className.split(' ')[0] || n.tagName),
        head: {
          label: $('account-name').parentElement.textContent,
          balance: { html: $('account-balance').innerHTML, ...attrs($('account-balance'), 'aria-live') },
          address: { ...attrs($('address'), 'title', 'type'), text: text($('address')), inner: $('address-text').parentElement.id },
        },
        tabs: {
          label: d.querySelector('#wallet .tabs').getAttribute('aria-label'),
          tabs: [...d.querySelectorAll('#wallet .tabs [data-tab]')].map((b) => [b.dataset.tab, text(b), b.getAttribute('aria-selected')]),
          lock: attrs($('send-lock'), 'aria-label'),
          bar: Boolean(d.querySelector('#wallet .tabs .tab-bar')),
        },
        views: [...d.querySelectorAll('#wallet [data-view]')].map((v) => [v.dataset.view, v.hidden]),
        assets: {
          heads: [...d.querySelectorAll('[data-view="assets"] thead th')].map((th) => [text(th), th.className]),
          body: $('assets').tagName,
          rows: $('assets').children.length,
          form: $('add-token').tagName,
          field: { ...attrs($('token-addr'), 'placeholder', 'spellcheck'), label: text(d.querySelector('label[for="token-addr"]')) },
          button: { text: text(d.querySelector('#add-token button')), type: d.querySelector('#add-token button').type },
        },
        receive: {
          order: [...d.querySelectorAll('[data-view="receive"] [id]')].map((n) => n.id),
          copy: text($('copy-receive')),
          qr: attrs($('qr'), 'role', 'aria-label'),
        },
      };
    }, assetText(suite.root, 'index.html'));

    assert.deepEqual(doc.rail, {
      label: 'Accounts',
      order: ['brand', 'label', 'accounts', 'add-account', 'add-account-hint', 'export-vault'],
      small: 'Accounts',
      accounts: 'UL',
      add: { hidden: true, placeholder: 'New account name', label: 'New account name' },
      plus: { text: '+', 'aria-label': 'Add account', title: 'Add account', type: 'submit' },
      hint: 'Unlock signing to add accounts',
      export: { text: 'Export wallet file', hidden: true, cls: 'link export-vault', type: 'button' },
    });
    assert.deepEqual(doc.mainOrder, ['topbar', 'lockbar', 'account-head', 'tabs', 'view', 'view', 'view']);
    assert.deepEqual(doc.head, {
      label: ' · ',
      balance: { html: '&nbsp;', 'aria-live': 'polite' },
      address: { title: 'Copy address', type: 'button', text: 'Copy', inner: 'address' },
    });
    assert.deepEqual(doc.tabs, {
      label: 'Wallet',
      tabs: [['assets', 'Assets', 'true'], ['send', 'Send', 'false'], ['receive', 'Receive', 'false']],
      lock: { 'aria-label': 'locked' },
      bar: true,
    });
    assert.deepEqual(doc.views, [['assets', false], ['send', true], ['receive', true]]);
    assert.deepEqual(doc.assets, {
      heads: [['Asset', ''], ['Balance', 'num'], ['Contract', '']],
      body: 'TBODY',
      rows: 0,
      form: 'FORM',
      field: { placeholder: 'ERC-20 contract address', spellcheck: 'false', label: 'ERC-20 contract address' },
      button: { text: 'Add token', type: 'submit' },
    });
    assert.deepEqual(doc.receive, {
      order: ['receive-label', 'receive', 'receive-note', 'copy-receive', 'qr'],
      copy: 'Copy address',
      qr: { role: 'img', 'aria-label': 'QR code of the address' },
    });
  } finally {
    await p.close();
  }
});

test('locked: the head, the tabs, the receive QR on an EVM and a Solana network, the network kept over a reload', { timeout: 2 * SLOW }, namingMissing(async () => {
  await withWallet(async (driver, status) => {
    const [account] = status.accounts;
    const networks = await driver.invoke('get_networks');
    // A new browser context starts with empty storage; the page's own writes must outlive the reload.
    const p = await open(driver, { storage: undefined });
    const { page } = p;
    try {
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: suite.server.origin });
      await walletShown(page);
      assert.deepEqual(await railState(page), [{ name: 'Account 1', address: short(account.evm), current: 'true' }]);
      const ethereum = networks.find((n) => n.id === 'ethereum');
      assert.deepEqual(await headState(page), {
        name: 'Account 1', net: ethereum.name, label: `Account 1 · ${ethereum.name}`,
        addressText: short(account.evm), title: `Copy ${account.evm}`, addressShown: true,
        receiveLabel: `${ethereum.name} address · Account 1`,
        receive: `0x ${account.evm.slice(2, 22).match(/.{4}/g).join(' ')}\n${account.evm.slice(22).match(/.{4}/g).join(' ')}`,
        note: `Only send ${ethereum.symbol} and tokens on ${ethereum.name} to this address. The same address works on Brisvane's other EVM networks, but funds sent on another network only show up there.`,
        addToken: true,
        qrLabel: `QR code of ${account.evm}`,
      });

      // The balances come from the service alone: its answer, whatever it is, is what the table shows.
      const direct = await driver.request('get_balances', { network: 'ethereum', account: 0 });
      if ('err' in direct) {
        await until(page, () => document.querySelector('#assets tr.is-failed') !== null);
        const failed = await page.evaluate(() => ({
          cells: [...document.querySelectorAll('#assets tr')].map((tr) => [...tr.cells].map((c) => [c.textContent, c.colSpan])),
          balance: document.getElementById('account-balance').textContent,
          toast: document.getElementById('toast').classList.contains('is-on'),
          assets: ui.wallet.assets,
        }));
        // The client's description counts the milliseconds it waited, which differ between two calls.
        const untimed = (text) => text.replace(/after \d+ ms/g, 'after N ms');
        failed.cells = failed.cells.map((row) => row.map(([text, span]) => [untimed(text), span]));
        assert.deepEqual(failed, {
          cells: [[[untimed(`Could not load balances: ${direct.err}`), 3]]], balance: '\u00a0', toast: false, assets: [],
        });
      }
      await snapshotThemes(page, 'wallet-assets-locked');

      // The underline takes the selected tab's box, and follows it on a resize.
      const underline = () => page.evaluate(() => {
        const tab = document.querySelector(`.tabs [data-tab="${ui.wallet.tab}"]`).getBoundingClientRect();
        const list = document.querySelector('.tabs').getBoundingClientRect();
        const bar = document.querySelector('.tab-bar');
        const px = (x) => Math.round(x * 100) / 100;
        return { want: [px(tab.width), px(tab.left - list.left)], bar: [px(parseFloat(bar.style.width)), px(parseFloat(bar.style.left))] };
      });
      let u = await underline();
      assert.ok(u.want[0] > 20);
      assert.deepEqual(u.bar, u.want);

      await page.click('.tabs [data-tab="receive"]');
      const views = () => page.evaluate(() => ({
        selected: [...document.querySelectorAll('.tabs [data-tab]')].map((b) => b.getAttribute('aria-selected')),
        views: [...document.querySelectorAll('#wallet [data-view]')].map((v) => !v.hidden),
        address: !document.getElementById('address').hidden,
      }));
      assert.deepEqual(await views(), { selected: ['false', 'false', 'true'], views: [false, false, true], address: false });
      u = await underline();
      assert.deepEqual(u.bar, u.want);
      assert.ok(u.want[1] > 100);
      await page.evaluate(() => { document.querySelector('.tabs [data-tab="receive"]').style.paddingLeft = '40px'; });
      await page.setViewportSize({ width: 1000, height: 800 });
      await until(page, () => {
        const tab = document.querySelector('.tabs [data-tab="receive"]').getBoundingClientRect();
        return Math.abs(parseFloat(document.querySelector('.tab-bar').style.width) - tab.width) < 0.01;
      });
      await page.evaluate(() => { document.querySelector('.tabs [data-tab="receive"]').style.paddingLeft = ''; });
      await page.setViewportSize({ width: 920, height: 800 });
      await until(page, () => {
        const tab = document.querySelector('.tabs [data-tab="receive"]').getBoundingClientRect();
        return Math.abs(parseFloat(document.querySelector('.tab-bar').style.width) - tab.width) < 0.01;
      });
      u = await underline();
      assert.deepEqual(u.bar, u.want);

      // The QR code: one path of unit squares in a quiet zone of two, version 3 for an EVM address.
      assert.deepEqual(await qrShape(page), {
        children: 1, ns: 'http://www.w3.org/2000/svg', viewBox: '-2 -2 33 33', rendering: 'crispEdges', paths: 1,
        squares: (await qrShape(page)).squares, form: true, box: 'rgb(255, 255, 255)', ink: 'rgb(17, 19, 21)',
      });
      assert.equal(await readQR(page), account.evm);
      await snapshotThemes(page, 'wallet-receive-evm');
      // White with near-black modules in both themes.
      await inEachTheme(page, async (theme) => {
        const shape = await qrShape(page);
        assert.deepEqual([shape.box, shape.ink], ['rgb(255, 255, 255)', 'rgb(17, 19, 21)'], theme);
        assert.equal(await readQR(page), account.evm, theme);
      });

      // Copy address from the head on the Assets tab: the clipboard, the toast,
      // and the receive view's button reads "Copied" for 1600 ms.
      await page.click('.tabs [data-tab="assets"]');
      await page.evaluate(() => navigator.clipboard.writeText('something else'));
      // The button's label is noted as it changes, on the page's own clock.
      await page.evaluate(() => {
        window.__labels = [];
        const button = document.getElementById('copy-receive');
        new MutationObserver(() => window.__labels.push([button.textContent, performance.now()]))
          .observe(button, { childList: true, characterData: true, subtree: true });
      });
      const mark = await toastMark(page);
      await page.click('#address');
      assert.deepEqual(await toastSeen(page, 'Address copied', mark), { err: false });
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), account.evm);
      await until(page, () => document.getElementById('copy-receive').textContent === 'Copy address' && window.__labels.length > 1);
      const labels = await page.evaluate(() => window.__labels);
      assert.deepEqual(labels.map(([text]) => text), ['Copied', 'Copy address']);
      const held = labels[1][1] - labels[0][1];
      assert.ok(held >= 1590, `"Copied" for ${held} ms`);
      // And from the receive view's own button.
      await page.click('.tabs [data-tab="receive"]');
      await page.evaluate(() => navigator.clipboard.writeText('something else'));
      await page.click('#copy-receive');
      await until(page, (from) => window.__labels.slice(from).some(([text]) => text === 'Copied'), labels.length);
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), account.evm);

      // A Solana network: its address, note and QR (version 4); no token form.
      await page.selectOption('#network', 'solana');
      const solana = networks.find((n) => n.id === 'solana');
      const head = await headState(page);
      assert.deepEqual(head, {
        ...head,
        net: solana.name, addressText: short(account.sol), title: `Copy ${account.sol}`,
        receiveLabel: `${solana.name} address · Account 1`,
        note: 'Only send SOL and Solana (SPL) tokens to this address.',
        addToken: false, qrLabel: `QR code of ${account.sol}`,
      });
      assert.equal(head.receive.replace(/[ \n]/g, ''), account.sol);
      assert.deepEqual(head.receive.split('\n').map((r) => r.split(' ').length), [4, 4, 3]);
      assert.deepEqual(await railState(page), [{ name: 'Account 1', address: short(account.sol), current: 'true' }]);
      assert.equal((await qrShape(page)).viewBox, '-2 -2 37 37');
      assert.equal(await readQR(page), account.sol);
      assert.equal(await page.evaluate(() => localStorage.getItem('brisvane.network')), 'solana');
      assert.ok((await page.evaluate(() => window.__calls.filter((c) => c === 'get_balances').length)) >= 2);
      await snapshotThemes(page, 'wallet-receive-solana');

      // The choice survives a reload.
      await page.reload();
      await walletShown(page);
      assert.deepEqual(await page.evaluate(() => [document.getElementById('network').value, ui.network, ui.wallet.tab]),
        ['solana', 'solana', 'assets']);
      assert.equal((await headState(page)).net, solana.name);
      assert.equal((await headState(page)).addToken, false);
      await snapshotThemes(page, 'wallet-assets-solana');
      assert.deepEqual(await p.csp(), []);
      assert.deepEqual(p.problems, []);
    } finally {
      await p.close();
    }
  });
}));

// How far the painted loading block stands out from the page around it: the
// highest contrast ratio of any of its pixels against the page's background.
async function blockContrast(page) {
  const { clip, page: background } = await page.evaluate(() => {
    const r = document.querySelector('#assets .skel').getBoundingClientRect();
    return {
      clip: { x: r.x - 2, y: r.y - 2, width: r.width + 4, height: r.height + 4 },
      page: getComputedStyle(document.body).backgroundColor,
    };
  });
  const png = await page.screenshot({ clip });
  // The page decodes the picture; its pixels are judged here.
  const px = await page.evaluate(async (bytes) => {
    const bitmap = await createImageBitmap(new Blob([new Uint8Array(bytes)], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    return [...ctx.getImageData(0, 0, bitmap.width, bitmap.height).data];
  }, [...png]);
  const under = channels(background);
  let best = 1;
  for (let i = 0; i < px.length; i += 4) best = Math.max(best, contrast([px[i], px[i + 1], px[i + 2]], under));
  return Math.round(best * 100) / 100;
}

test('the balances table shows three loading rows, then the service\'s failure inside the table', { timeout: SLOW }, namingMissing(async () => {
  await withWallet(async (driver) => {
    const p = await open(driver);
    const { page } = p;
    try {
      await walletShown(page);
      await holdBalances(page);
      await page.selectOption('#network', 'sepolia');
      await until(page, () => window.__held.some((h) => h.network === 'sepolia'));
      const loading = await page.evaluate(() => ({
        rows: [...document.querySelectorAll('#assets tr')].map((tr) => [...tr.cells].map((c) => [c.className, c.children.length, c.firstElementChild?.className, c.textContent])),
        balance: document.getElementById('account-balance').textContent,
        height: document.getElementById('account-balance').getBoundingClientRect().height,
        pulse: getComputedStyle(document.querySelector('#assets .skel')).backgroundColor,
      }));
      const cell = (cls) => [cls, 1, 'skel', ''];
      assert.deepEqual(loading.rows, [0, 1, 2].map(() => [cell(''), cell('num'), cell('')]));
      assert.equal(loading.balance, '\u00a0');
      assert.ok(loading.height >= 40, `balance line height ${loading.height}`);
      assert.equal(loading.pulse, 'rgb(34, 35, 39)');
      // The blocks show on the night page as clearly as a field's edge does.
      const shows = await blockContrast(page);
      assert.ok(shows >= 1.5, `the loading blocks stand out from the night page by ${shows} : 1`);
      await snapshotThemes(page, 'wallet-assets-loading');

      const direct = await driver.request('get_balances', { network: 'sepolia', account: 0 });
      // Every reply held goes through; the page shows the newest request's.
      await page.evaluate(() => { for (const held of window.__held.splice(0)) held.release(); });
      if ('err' in direct) {
        await until(page, () => document.querySelector('#assets tr.is-failed') !== null);
        const untimed = (text) => text.replace(/after \d+ ms/g, 'after N ms');
        assert.equal(untimed(await page.textContent('#assets')), untimed(`Could not load balances: ${direct.err}`));
        assert.equal(await page.evaluate(() => document.getElementById('toast').classList.contains('is-on')), false);
        await snapshotThemes(page, 'wallet-assets-failed');
      }
    } finally {
      await p.close();
    }
  });
}));

test('unlocked: accounts are added and selected; names from outside stay text', { timeout: 3 * SLOW }, namingMissing(async () => {
  await withWallet(async (driver, status) => {
    const p = await open(driver);
    const { page } = p;
    try {
      await walletShown(page);
      const form = () => page.evaluate(() => [!document.getElementById('add-account').hidden, !document.getElementById('add-account-hint').hidden]);
      assert.deepEqual(await form(), [false, true]);
      await page.fill('#unlock-pw', PASSWORD);
      await page.press('#unlock-pw', 'Enter');
      await until(page, () => document.documentElement.dataset.lock === 'unlocked', undefined, SLOW);
      assert.deepEqual(await form(), [true, false]);

      const hostile = '<img src=x onerror="window.__ran = 1">Savings & <b>more</b>';
      const mark = await page.evaluate(() => window.__requests.length);
      await page.fill('#new-account-name', hostile);
      await page.click('#add-account button');
      await until(page, () => document.querySelectorAll('#accounts li').length === 2);
      await until(page, () => ui.wallet.account === 1);
      const after = await driver.invoke('get_status');
      const rail = await railState(page);
      assert.deepEqual(rail, [
        { name: 'Account 1', address: short(status.accounts[0].evm), current: 'false' },
        { name: hostile, address: short(after.accounts[1].evm), current: 'true' },
      ]);
      const escaped = await page.evaluate(() => ({
        imgs: document.querySelectorAll('#wallet img:not(.brand img)').length,
        bold: document.querySelectorAll('#accounts b, .account-head b').length,
        ran: window.__ran === 1,
        head: document.getElementById('account-name').textContent,
        field: document.getElementById('new-account-name').value,
      }));
      assert.deepEqual(escaped, { imgs: 0, bold: 0, ran: false, head: hostile, field: '' });
      // The new account's balances are asked for after it is added, on the
      // network shown; the refreshes the stick watch's events bring may come
      // before or after.
      const asked = await until(page, ([from, index]) => {
        const sent = window.__requests.slice(from);
        const added = sent.findIndex((r) => r.command === 'add_account');
        return added >= 0 && sent.slice(added + 1).some((r) => r.command === 'get_balances' &&
          r.args.account === index && r.args.network === ui.network);
      }, [mark, after.accounts[1].index]).then(() => true, () => false);
      const sent = await page.evaluate((from) => window.__requests.slice(from).map((r) => [r.command, r.args.account]), mark);
      assert.ok(asked, `no get_balances for account ${after.accounts[1].index} after add_account: ${JSON.stringify(sent)}`);

      // A blank name is named by the service.
      await page.fill('#new-account-name', '   ');
      await page.press('#new-account-name', 'Enter');
      await until(page, () => document.querySelectorAll('#accounts li').length === 3);
      assert.equal((await railState(page))[2].name, 'Account 3');
      await snapshotThemes(page, 'wallet-unlocked-accounts');

      // Choosing an account in the rail.
      await page.click('#accounts li:first-child button');
      assert.deepEqual((await railState(page)).map((a) => a.current), ['true', 'false', 'false']);
      assert.equal((await headState(page)).name, 'Account 1');

      // An index the status does not list: the first account serves, no rail item is marked.
      await page.evaluate(() => { ui.wallet.account = 99; renderAccounts(); renderAccountHead(); });
      assert.deepEqual((await railState(page)).map((a) => a.current), ['false', 'false', 'false']);
      assert.equal((await headState(page)).addressText, short(status.accounts[0].evm));

      // Locked again, the form gives way to the hint.
      await page.click('#lock-btn');
      await until(page, () => document.documentElement.dataset.lock === 'locked');
      assert.deepEqual(await form(), [false, true]);
      assert.deepEqual(await p.csp(), []);
      assert.deepEqual(p.problems, []);
    } finally {
      await p.close();
    }
  });
}));

test('in the web runtime: the export link, the sending panel\'s words, drives chosen in the browser', { timeout: SLOW }, namingMissing(async () => {
  await withWallet(async (driver) => {
    const p = await open(driver, { runtime: 'web', supported: true });
    const { page } = p;
    try {
      await walletShown(page);
      const web = await page.evaluate(() => ({
        runtime: document.documentElement.dataset.runtime,
        export: !document.getElementById('export-vault').hidden,
        locked: !document.getElementById('send-locked').hidden,
        title: document.getElementById('send-locked-title').textContent,
        text: document.getElementById('send-locked-text').textContent,
      }));
      assert.deepEqual(web, {
        runtime: 'web', export: true, locked: true,
        title: 'Sending is coming to the web app.',
        text: 'Use the Brisvane desktop app to send for now. Balances and receiving work here.',
      });
    } finally {
      await p.close();
    }
  });
}));

test('in the smallest window the QR code goes under the receive text and the rows stay whole', { timeout: SLOW }, namingMissing(async () => {
  await withWallet(async (driver, status) => {
    const p = await open(driver, { viewport: { width: 640, height: 560 } });
    const { page } = p;
    try {
      await walletShown(page);
      await page.click('.tabs [data-tab="receive"]');
      const got = await page.evaluate(() => {
        const view = document.querySelector('[data-view="receive"]');
        const text = document.getElementById('receive').getBoundingClientRect();
        const qr = document.getElementById('qr').getBoundingClientRect();
        const receive = document.getElementById('receive');
        const line = parseFloat(getComputedStyle(receive).lineHeight);
        return {
          overflow: view.scrollWidth - view.clientWidth,
          below: qr.top >= text.bottom,
          lines: Math.round(receive.getBoundingClientRect().height / line),
          size: parseFloat(getComputedStyle(receive).fontSize),
        };
      });
      assert.deepEqual({ ...got, size: undefined }, { overflow: 0, below: true, lines: 2, size: undefined });
      assert.ok(got.size > 12 && got.size <= 22, `address at ${got.size} px`);
      assert.equal(await readQR(page), status.accounts[0].evm);
      await snapshotThemes(page, 'wallet-receive-narrow');
    } finally {
      await p.close();
    }
  });
}));
