// Injected by brisvane-window-probe at document start, after the bridge and
// before the page's own scripts. `probeConfig` is prepended by the probe;
// the run script puts tests/ui/support/layout_check.js ahead of this file.
(() => {
  'use strict';
  const channel = window.webkit.messageHandlers.shellProbe;
  const report = (message) => channel.postMessage(JSON.stringify(message));
  const check = (name, ok, detail = '') => report({ kind: 'check', name, ok: Boolean(ok), detail: String(detail) });
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // Asks the run script for a picture of the window as it is now, and
  // resolves once the picture is taken: the page holds still until then,
  // however long a loaded machine takes.
  const shot = (name) => channel.postMessage(JSON.stringify(name ? { kind: 'shot', name } : { kind: 'shot' }));
  // How long a wait for the page or the service may take. A condition is
  // polled until it holds, so the wait costs only what it needs; the bound is
  // for a loaded machine, where a key derivation, a reply or a timer may come
  // many seconds late.
  const PATIENCE = 120000;
  const describe = (value) => {
    try {
      return JSON.stringify(value);
    } catch {
      return String(value);
    }
  };

  const bridgeAtStart = typeof window.shellBridge;
  const violations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
  const scriptErrors = [];
  window.addEventListener('error', (event) => {
    scriptErrors.push(`${event.message} (${event.filename}:${event.lineno})`);
  });

  // Rejections of the bridge are plain strings.
  const rejection = (promise) => promise.then(
    (value) => ({ resolved: true, value }),
    (reason) => ({ resolved: false, reason }));
  // The text of a rejection: the bridge's string, or the message of the
  // error WebKit makes of it when the handler is called directly.
  const reasonText = (value) => (typeof value === 'string' ? value : value && value.message);

  async function loadImage(src) {
    const image = new Image();
    image.src = src;
    await image.decode();
    return image;
  }

  const WINDOW_PASSWORD = 'window-test-password';
  const RECIPIENT = '0x1111111111111111111111111111111111111111';

  async function waitFor(condition, timeout) {
    for (const started = Date.now(); Date.now() - started < timeout;) {
      if (condition()) return true;
      await sleep(100);
    }
    return condition();
  }

  // Waits until no CSS transition runs (a theme's fade, a pane's slide) and
  // a frame has been painted since, so that a picture shows the view at rest
  // however late a loaded machine paints it.
  async function atRest() {
    await waitFor(() => document.getAnimations().every((a) => !('transitionProperty' in a) || a.playState !== 'running'),
      PATIENCE);
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  }

  // Sets a field as typing would, so that the page's own listeners run.
  function type(input, text) {
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }

  // What would look broken in the view as the window paints it: what
  // layoutProblems() finds (tests/ui/support/layout_check.js, given to the
  // window ahead of this script: anything scrolling sideways or spilling out
  // of its box, text cut without "…", a select cutting its option without
  // "…", an amount field with less room than 12 characters of its amount),
  // and the top bar's words cut or a big balance on two lines.
  function layoutIssues() {
    const problems = layoutProblems();
    const shown = (n) => n.getClientRects().length > 0 && getComputedStyle(n).visibility !== 'hidden';
    // The top bar's stick line and Lock button whole.
    const where = document.getElementById('port-where');
    if (shown(where) && (where.scrollWidth > where.clientWidth || where.scrollHeight > where.clientHeight)) {
      problems.push(`"${where.textContent}" is cut in the top bar`);
    }
    const lock = document.getElementById('lock-btn');
    const bar = document.querySelector('.topbar').getBoundingClientRect();
    if (shown(lock) && (lock.scrollWidth > lock.clientWidth || lock.getBoundingClientRect().right > Math.min(bar.right, innerWidth) + 0.5)) {
      problems.push('the Lock button is cut');
    }
    const balance = document.getElementById('account-balance');
    const range = document.createRange();
    range.selectNodeContents(balance);
    const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
    const text = range.getBoundingClientRect();
    const column = balance.parentElement.getBoundingClientRect();
    if (lines !== 1 || text.right > column.right + 0.5) problems.push(`the balance takes ${lines} lines, ${Math.round(text.width)} px in ${Math.round(column.width)}`);
    return problems;
  }

  // Walks the page's setup screens as a user would: the test stick, a new
  // phrase, the two words asked back, the password.
  async function walkSetup(mount, password) {
    const $ = (id) => document.getElementById(id);
    const fail = (detail) => ({ ok: false, detail });
    if (!(await waitFor(() => !$('setup').hidden, PATIENCE))) return fail('the setup screen is not shown');
    const card = () => [...document.querySelectorAll('#volumes .volume')]
      .find((b) => b.querySelector('.volume-mount').textContent === mount);
    if (!(await waitFor(() => card(), PATIENCE))) return fail(`no drive card for ${mount}: ${$('volumes').textContent}`);
    card().click();
    if (!(await waitFor(() => !$('to-2').disabled, PATIENCE))) return fail('Continue stays disabled');
    $('to-2').click();
    if (!(await waitFor(() => document.querySelectorAll('#phrase li').length === 12, PATIENCE))) {
      return fail('no phrase of 12 words');
    }
    const words = [...document.querySelectorAll('#phrase li')].map((li) => li.textContent);
    $('wrote-it').click();
    if ($('to-check').disabled) return fail('ticking the box leaves Continue disabled');
    $('to-check').click();
    const positions = [$('cw1-n').textContent, $('cw2-n').textContent].map(Number);
    type($('cw1'), 'wrong');
    type($('cw2'), words[positions[1] - 1]);
    $('to-3').click();
    if ($('toast').textContent !== 'Those words do not match your phrase. Check your paper.') {
      return fail(`a wrong word was not refused: ${$('toast').textContent}`);
    }
    type($('cw1'), words[positions[0] - 1].toUpperCase());
    $('to-3').click();
    if (!(await waitFor(() => !document.querySelector('[data-pane="3"]').hidden, PATIENCE))) return fail('no password step');
    type($('pw1'), password);
    type($('pw2'), password);
    $('create-btn').click();
    const shown = await waitFor(() => !$('wallet').hidden, PATIENCE);
    return {
      ok: shown && $('setup').hidden && document.documentElement.dataset.lock === 'locked',
      detail: `wallet ${shown}; toast ${$('toast').textContent}`,
    };
  }

  async function step(name, body) {
    try {
      await body();
    } catch (error) {
      check(name, false, `threw ${error && error.stack ? error.stack : describe(error)}`);
    }
  }

  async function run() {
    // Painted: two animation frames after load.
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    report({ kind: 'painted' });

    check('bridge exists before the page scripts', bridgeAtStart === 'object', bridgeAtStart);
    check('page chose the desktop runtime', document.documentElement.dataset.runtime === 'desktop',
      document.documentElement.dataset.runtime);
    check('page title', document.title === 'Brisvane', document.title);
    check('QR-code encoder loaded', typeof window.qrcode === 'function', typeof window.qrcode);

    await step('stylesheet applied', async () => {
      const sheet = [...document.styleSheets].find((s) => s.href && s.href.endsWith('/style.css'));
      check('stylesheet applied', sheet && sheet.cssRules.length > 0,
        sheet ? `${sheet.cssRules.length} rules` : 'style.css not among the sheets');
    });

    await step('fonts load', async () => {
      const faces = [...document.fonts];
      const families = ['Inter', 'Roboto Mono', 'LABS Amiga'];
      const found = families.map((family) => faces.filter((f) => f.family.replace(/["']/g, '') === family));
      const missing = families.filter((_, i) => found[i].length === 0);
      const loaded = await Promise.allSettled(found.flat().map((face) => face.load()));
      const failed = loaded.filter((r) => r.status !== 'fulfilled').map((r) => String(r.reason));
      check('fonts load', missing.length === 0 && failed.length === 0 && loaded.length === 4,
        `missing ${missing.join(', ') || 'none'}; failed ${failed.join(', ') || 'none'}; ${loaded.length} faces`);
    });

    await step('images decode', async () => {
      const logo = await loadImage('brand/logo-mark.png');
      const icon = await loadImage('brand/favicon.png');
      check('images decode', logo.naturalWidth === 192 && logo.naturalHeight === 192 &&
        icon.naturalWidth === 64 && icon.naturalHeight === 64,
      `logo ${logo.naturalWidth}x${logo.naturalHeight}, icon ${icon.naturalWidth}x${icon.naturalHeight}`);
    });

    await step('page served with its policy and types', async () => {
      const page = await fetch('index.html');
      const script = await fetch('vendor/qrcode.js');
      const style = await fetch('style.css');
      const font = await fetch('fonts/labs-amiga.woff');
      const seen = {
        csp: page.headers.get('content-security-policy'),
        html: page.headers.get('content-type'),
        js: script.headers.get('content-type'),
        css: style.headers.get('content-type'),
        woff: font.headers.get('content-type'),
      };
      check('page served with its policy and types',
        seen.csp === "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:" &&
        seen.html.startsWith('text/html') && seen.js.startsWith('text/javascript') &&
        seen.css.startsWith('text/css') && seen.woff === 'font/woff', describe(seen));
    });

    await step('unknown path is not found', async () => {
      const missing = await fetch('no-such-file.js');
      check('unknown path is not found', missing.status === 404, missing.status);
    });

    check('page loaded without policy violations', violations.length === 0, violations.join('; '));
    check('page scripts ran without errors', scriptErrors.length === 0, scriptErrors.join('; '));

    await step('policy blocks inline script', async () => {
      window.__probeInline = false;
      const inline = document.createElement('script');
      inline.textContent = 'window.__probeInline = true;';
      document.head.append(inline);
      // The violation is reported in a task of its own.
      const reported = await waitFor(() => violations.some((v) => v.startsWith('script-src')), PATIENCE);
      check('policy blocks inline script', window.__probeInline === false && reported, violations.join('; '));
    });

    await step('policy blocks remote connections', async () => {
      const outcome = await rejection(fetch('http://127.0.0.1:9/'));
      check('policy blocks remote connections', !outcome.resolved, describe(outcome));
    });

    await step('get_networks through the bridge', async () => {
      const networks = await shellBridge.invoke('get_networks');
      const ids = Array.isArray(networks) ? networks.map((n) => n.id) : [];
      check('get_networks through the bridge', ids.length === 11 && ids.includes('ethereum') &&
        ids.includes('solana-devnet'), describe(ids));
    });

    await step('get_status through the bridge', async () => {
      const status = await shellBridge.invoke('get_status', {});
      check('get_status through the bridge', status && status.has_vault === false &&
        status.unlocked === false && Array.isArray(status.accounts), describe(status));
    });

    await step('unknown command rejects with its message', async () => {
      const outcome = await rejection(shellBridge.invoke('no_such_command', {}));
      check('unknown command rejects with its message',
        !outcome.resolved && outcome.reason === probeConfig.notFound, describe(outcome));
    });

    await step('a message with a NUL byte is no request', async () => {
      // Straight to the window's handler, past the bridge's own JSON.stringify.
      const post = (text) => window.webkit.messageHandlers.shellBridge.postMessage(text);
      const texts = ['{"cmd":"get_networks"}\u0000junk', '{"cmd":"get_networks"} \u0000', '\u0000{"cmd":"get_networks"}'];
      const outcomes = await Promise.all(texts.map((text) => rejection(post(text))));
      const reasons = outcomes.map((o) => (o.resolved ? 'resolved' : typeof o.reason === 'string' ? o.reason : o.reason && o.reason.message));
      const plain = await rejection(post('{"cmd":"get_networks"}'));
      check('a message with a NUL byte is no request',
        reasons.every((r) => r === 'malformed bridge message') && plain.resolved, describe({ reasons, plain: plain.resolved }));
    });

    await step('deeply nested messages are rejected once and serving goes on', async () => {
      // Straight to the window's handler: arrays nested in the arguments, up
      // to 10^6 deep (about 2 MB).
      const post = (text) => window.webkit.messageHandlers.shellBridge.postMessage(text);
      const nested = (levels) => `{"cmd":"get_networks","args":{"a":${'['.repeat(levels)}${']'.repeat(levels)}}}`;
      const settled = (promise) => Promise.race([rejection(promise), sleep(PATIENCE).then(() => ({ timedOut: true }))]);
      const seen = [];
      for (const levels of [1000, 100000, 1000000]) {
        const refused = await settled(post(nested(levels)));
        const served = await settled(shellBridge.invoke('get_networks'));
        seen.push({
          levels,
          refused: refused.timedOut ? 'no answer' : refused.resolved ? 'resolved' : reasonText(refused.reason),
          served: !served.timedOut && served.resolved && Array.isArray(served.value) && served.value.length === 11,
        });
      }
      check('deeply nested messages are rejected once and serving goes on',
        seen.every((s) => s.refused === 'malformed bridge message' && s.served), describe(seen));
    });

    await step('messages longer than the bound are refused once and serving goes on', async () => {
      // Straight to the window's handler: a request padded to one byte past
      // the bound and one of 64 MiB are refused, one as long as the bound is
      // served.
      const post = (text) => window.webkit.messageHandlers.shellBridge.postMessage(text);
      const padded = (bytes) => {
        const head = '{"cmd":"get_networks","args":{"pad":"';
        const tail = '"}}';
        return head + 'x'.repeat(bytes - head.length - tail.length) + tail;
      };
      const settled = (promise) => Promise.race([rejection(promise), sleep(PATIENCE).then(() => ({ timedOut: true }))]);
      const outcome = (o) => (o.timedOut ? 'no answer' : o.resolved ? 'resolved' : reasonText(o.reason));
      const seen = [];
      for (const bytes of [probeConfig.maxRequestBytes + 1, 64 * 1024 * 1024]) {
        const refused = await settled(post(padded(bytes)));
        const served = await settled(shellBridge.invoke('get_networks'));
        seen.push({ bytes, refused: outcome(refused), served: !served.timedOut && served.resolved && served.value.length === 11 });
      }
      const atBound = await settled(post(padded(probeConfig.maxRequestBytes)));
      let networks = null;
      try { networks = atBound.resolved ? JSON.parse(atBound.value) : null; } catch { networks = null; }
      check('messages longer than the bound are refused once and serving goes on',
        seen.every((s) => s.refused === 'malformed bridge message' && s.served) &&
          Array.isArray(networks) && networks.length === 11,
        describe({ seen, atBound: outcome(atBound) }));
    });

    await step('failing command rejects with a string', async () => {
      const outcome = await rejection(shellBridge.invoke('get_balances', { network: 'no-such-net', account: 0 }));
      check('failing command rejects with a string', !outcome.resolved &&
        typeof outcome.reason === 'string' && outcome.reason.length > 0, describe(outcome));
    });

    await step('service event reaches listeners', async () => {
      const received = new Promise((resolve) => {
        shellBridge.listen('wallet-state', (event) => resolve(event));
      });
      report({ kind: 'emit', event: 'wallet-state' });
      const event = await Promise.race([received, sleep(PATIENCE).then(() => 'timed out')]);
      check('service event reaches listeners',
        event && event.event === 'wallet-state' && event.payload === null, describe(event));
    });

    if (probeConfig.phase === 'write' && probeConfig.mount) {
      await step('setup screens create a wallet', async () => {
        // Pairing a wallet with the test stick makes the watch see the stick
        // appear on its next pass, which it announces with "wallet-state".
        let events = 0;
        shellBridge.listen('wallet-state', () => { events += 1; });
        const created = await walkSetup(probeConfig.mount, WINDOW_PASSWORD);
        check('setup screens create a wallet', created.ok, created.detail);
        const status = await shellBridge.invoke('get_status', {});
        check('create_wallet through the bridge', status && status.has_vault === true &&
          status.unlocked === false && status.usb_present === true, describe(status));
        // Without a vault the watch has nothing to report: every event came after the pairing.
        await waitFor(() => events > 0, PATIENCE);
        check('stick watch event reaches the page', events > 0, `${events} events`);
      });

      await step('unlock form unlocks signing', async () => {
        const $ = (id) => document.getElementById(id);
        $('unlock-pw').value = WINDOW_PASSWORD;
        $('unlock-form').querySelector('button[type="submit"]').click();
        const unlocked = await waitFor(() => document.documentElement.dataset.lock === 'unlocked', PATIENCE);
        check('unlock form unlocks signing', unlocked && !$('lock-btn').hidden && $('unlock-form').hidden,
          `data-lock ${document.documentElement.dataset.lock}; toast ${$('toast').textContent}`);
      });

      await step('wallet view shows the account', async () => {
        const $ = (id) => document.getElementById(id);
        const status = await shellBridge.invoke('get_status', {});
        const account = status.accounts[0];
        const rail = [...document.querySelectorAll('#accounts li button')].map((b) => b.textContent);
        const seen = {
          wallet: !$('wallet').hidden, setup: $('setup').hidden, rail,
          head: $('account-name').textContent, net: $('account-net').textContent,
          address: $('address').title, add: !$('add-account').hidden,
          qr: $('qr').getAttribute('aria-label'), squares: ($('qr').querySelector('path')?.getAttribute('d').match(/M/g) || []).length,
          background: getComputedStyle(document.body).backgroundColor,
        };
        check('wallet view shows the account', seen.wallet && seen.setup && rail.length === 1 &&
          rail[0].startsWith('Account 1') && seen.head === 'Account 1' && seen.net === 'Ethereum' &&
          seen.address === `Copy ${account.evm}` && seen.add && seen.qr === `QR code of ${account.evm}` &&
          seen.squares > 100, describe(seen));
        // The balances come from the service: here its failure to reach the
        // (closed) node, shown inside the table.
        const loaded = await waitFor(() => document.querySelector('#assets tr.is-loading') === null &&
          document.querySelector('#assets tr') !== null, PATIENCE);
        const rows = [...document.querySelectorAll('#assets tr')].map((tr) => tr.textContent);
        check('balances table answered by the service', loaded && rows.length === 1 &&
          rows[0].startsWith('Could not load balances: '), describe(rows));
        // The address goes to the system clipboard on a real click (a page
        // script's click is no user gesture, and the clipboard refuses it).
        const box = $('address').getBoundingClientRect();
        // The receive button reads "Copied" for a moment only: each label it
        // takes is noted, however late this script looks.
        const labels = [];
        new MutationObserver(() => labels.push($('copy-receive').textContent))
          .observe($('copy-receive'), { childList: true, characterData: true, subtree: true });
        report({ kind: 'click', x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) });
        const copied = await waitFor(() => $('toast').textContent === 'Address copied' && labels.length > 0, PATIENCE);
        check('a click copies the address', copied && labels[0] === 'Copied',
          `toast ${$('toast').textContent}; button ${labels.join(', ') || $('copy-receive').textContent}`);
        report({ kind: 'clipboard', text: account.evm });
        // Once the theme has settled, hold still for the run script's screenshot.
        await atRest();
        await shot();
      });

      await step('the road: funds from the node, sent and seen', async () => {
        const $ = (id) => document.getElementById(id);
        const status = await shellBridge.invoke('get_status', {});
        const address = status.accounts[0].evm;
        // The run script gives the account 1 ETH on the node; the service
        // sees it through its own node query.
        report({ kind: 'fund', address });
        let native = null;
        for (const started = Date.now(); Date.now() - started < PATIENCE;) {
          const reply = await shellBridge.invoke('get_balances', { network: 'sepolia', account: 0 }).catch(() => null);
          native = (reply && Array.isArray(reply.assets) ? reply.assets : []).find((a) => !a.address) || null;
          if (native && native.amount === '1') break;
          await sleep(300);
        }
        check('funds arrive from the node', native && native.amount === '1' && native.symbol === 'ETH', describe(native));

        const network = $('network');
        network.value = 'sepolia';
        network.dispatchEvent(new Event('change', { bubbles: true }));
        const shown = await waitFor(() => $('account-balance').textContent === '1 ETH' &&
          !document.querySelector('#assets tr.is-loading'), PATIENCE);
        check('the wallet view shows the balance on Sepolia', shown && $('account-net').textContent === 'Sepolia (testnet)',
          `balance ${$('account-balance').textContent}; net ${$('account-net').textContent}`);

        document.querySelector('.tabs [data-tab="send"]').click();
        await waitFor(() => !$('send-form').hidden, PATIENCE);
        type($('send-to'), RECIPIENT);
        type($('send-amount'), '0.25');
        const ready = await waitFor(() => !$('review-btn').disabled, PATIENCE);
        check('the send form takes the transfer', ready && $('send-asset').selectedOptions[0]?.textContent.includes('ETH'),
          `review ${!$('review-btn').disabled}; asset ${$('send-asset').selectedOptions[0]?.textContent}; hint ${$('amount-hint').textContent}`);
        $('review-btn').click();
        const opened = await waitFor(() => !$('sheet').hidden, PATIENCE);
        const sign = $('confirm-btn');
        check('the review sheet shows the transfer', opened && $('sheet-title').textContent === '0.25 ETH' &&
          $('review').textContent.includes('Sepolia') && !sign.hidden && !sign.disabled &&
          sign.textContent === 'Sign and send',
        `title ${$('sheet-title').textContent}; sign ${sign.textContent} ${sign.disabled}; toast ${$('toast').textContent}`);

        // The sheet exists only while signing is unlocked (locking closes it),
        // so the program itself shows it in the paper theme alone. The night
        // picture sets the root's lock state for the picture only, to see the
        // stylesheet's night colours on the open sheet.
        const settle = async (background) => {
          await waitFor(() => getComputedStyle(document.body).backgroundColor === background, PATIENCE);
          await atRest();
        };
        await settle('rgb(228, 228, 225)');
        await shot('sheet-paper');
        document.documentElement.dataset.lock = 'locked';
        await settle('rgb(17, 18, 20)');
        await shot('sheet-night');
        document.documentElement.dataset.lock = 'unlocked';
        await settle('rgb(228, 228, 225)');

        sign.click();
        const sent = await waitFor(() => !$('sent').hidden, PATIENCE);
        const hash = $('sent').textContent.replace(/^Sent · /, '');
        check('signed and sent: the hash is shown', sent && /^0x[0-9a-f]{64}$/.test(hash),
          `sent ${$('sent').textContent}; toast ${$('toast').textContent}`);
        report({ kind: 'sent', hash });
        // The page loads the balances again a few seconds after sending.
        const reloaded = await waitFor(() => $('account-balance').textContent.endsWith(' ETH') &&
          $('account-balance').textContent !== '1 ETH' && !document.querySelector('#assets tr.is-loading'), PATIENCE);
        const balance = $('account-balance').textContent.replace(/ ETH$/, '');
        check('the new balance is shown', reloaded && Number(balance) < 0.75 && Number(balance) > 0.74,
          $('account-balance').textContent);
        report({ kind: 'balance', amount: balance });
        await shot('sent');
      });
    }

    if (probeConfig.phase === 'write' && probeConfig.mount) {
      await step('long symbols and amounts at 920 x 800 and 640 x 560', async () => {
        const $ = (id) => document.getElementById(id);
        const LONG_SYMBOL = 'LONGSYMBOLTOKEN1';
        const LONG_ETH = '10.123456789012345678';
        const LONG_TOKENS = '123456789.123456789012345678';
        // Both themes of what is shown, each checked and pictured; the night
        // one is the stylesheet's night colours on the unlocked view.
        const settle = async (background) => {
          await waitFor(() => getComputedStyle(document.body).backgroundColor === background, PATIENCE);
          await atRest();
        };
        const look = async (name) => {
          $('toast').classList.remove('is-on');
          for (const [theme, lock, background] of [['paper', 'unlocked', 'rgb(228, 228, 225)'], ['night', 'locked', 'rgb(17, 18, 20)']]) {
            document.documentElement.dataset.lock = lock;
            await settle(background);
            const problems = layoutIssues();
            check(`${name} (${theme}): whole or ending in "…", one-line balance, nothing sideways`, problems.length === 0, problems.join('; '));
            await shot(`${name}-${theme}`);
          }
          document.documentElement.dataset.lock = 'unlocked';
          await settle('rgb(228, 228, 225)');
        };

        // A second account holds the long balances; the first keeps what the road left it.
        if (!$('sheet').hidden) $('cancel-btn').click();
        document.querySelector('.tabs [data-tab="assets"]').click();
        $('new-account-name').value = 'Long';
        $('add-account').requestSubmit();
        const added = await waitFor(() => document.querySelectorAll('#accounts li').length === 2 &&
          document.querySelector('#accounts li:last-child button').getAttribute('aria-current') === 'true', PATIENCE);
        check('a second account is added', added, $('accounts').textContent);
        const status = await shellBridge.invoke('get_status', {});
        report({ kind: 'fund-long', address: status.accounts[1].evm });
        let assets = [];
        for (const started = Date.now(); Date.now() - started < PATIENCE;) {
          const reply = await shellBridge.invoke('get_balances', { network: 'sepolia', account: 1 }).catch(() => null);
          assets = (reply && Array.isArray(reply.assets) ? reply.assets : []).map((a) => [a.symbol, a.amount]);
          if (JSON.stringify(assets) === JSON.stringify([['ETH', LONG_ETH], [LONG_SYMBOL, LONG_TOKENS]])) break;
          await sleep(300);
        }
        check('the long balances arrive from the node', JSON.stringify(assets) ===
          JSON.stringify([['ETH', LONG_ETH], [LONG_SYMBOL, LONG_TOKENS]]), JSON.stringify(assets));
        document.querySelector('#accounts li:last-child button').click();
        const shown = await waitFor(() => $('account-balance').textContent === `${LONG_ETH} ETH` &&
          $('assets').textContent.includes(LONG_SYMBOL) && !document.querySelector('#assets tr.is-loading'), PATIENCE);
        check('the wallet view shows the long balances', shown, $('account-balance').textContent);

        const sendTokenMax = async () => {
          document.querySelector('.tabs [data-tab="send"]').click();
          await waitFor(() => !$('send-form').hidden, PATIENCE);
          const select = $('send-asset');
          select.value = [...select.options].find((o) => o.textContent.startsWith(LONG_SYMBOL)).value;
          select.dispatchEvent(new Event('change', { bubbles: true }));
          type($('send-to'), RECIPIENT);
          $('amount-max').click();
          return waitFor(() => $('send-amount').value === LONG_TOKENS && !$('review-btn').disabled, PATIENCE);
        };
        document.querySelector('.tabs [data-tab="assets"]').click();
        await look('long-assets-920x800');
        check('the send form takes the whole long balance', await sendTokenMax(), $('amount-hint').textContent);
        await look('long-send-920x800');

        report({ kind: 'resize', width: 640, height: 560 });
        const resized = await waitFor(() => innerWidth === 640 && innerHeight === 560, PATIENCE);
        check('the window takes 640 x 560', resized, `${innerWidth} x ${innerHeight}`);
        await atRest();
        document.querySelector('.tabs [data-tab="assets"]').click();
        await look('long-assets-640x560');
        await sendTokenMax();
        await look('long-send-640x560');

        // A real send at the smallest size: the hash in view, on the line of "Sent ·".
        $('review-btn').click();
        const opened = await waitFor(() => !$('sheet').hidden, PATIENCE);
        check('the review sheet opens at 640 x 560', opened && $('sheet-title').textContent === `${LONG_TOKENS} ${LONG_SYMBOL}`,
          `${$('sheet-title').textContent}; toast ${$('toast').textContent}`);
        await look('long-sheet-640x560');
        $('confirm-btn').click();
        const sent = await waitFor(() => !$('sent').hidden, PATIENCE);
        const hash = $('sent').textContent.replace(/^Sent · /, '');
        report({ kind: 'sent-long', hash });
        const node = $('sent');
        const panel = node.closest('.sheet-panel');
        const at = (from, to) => {
          const range = document.createRange();
          range.setStart(node.firstChild, from);
          range.setEnd(node.firstChild, to);
          return range.getBoundingClientRect();
        };
        const sentLine = () => {
          const box = node.getBoundingClientRect();
          const view = panel.getBoundingClientRect();
          return {
            inView: box.top >= view.top - 0.5 && box.bottom <= Math.min(view.top + panel.clientTop + panel.clientHeight, innerHeight) + 0.5,
            sameLine: Math.round(at(0, 6).top) === Math.round(at(7, 8).top),
            oneLine: (() => {
              const range = document.createRange();
              range.selectNodeContents(node);
              return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size === 1;
            })(),
            box: [Math.round(box.top), Math.round(box.bottom)],
            panel: [Math.round(view.top), Math.round(view.bottom)],
          };
        };
        // The sheet brings the line into view in its own time.
        await waitFor(() => {
          const now = sentLine();
          return now.inView && now.sameLine && now.oneLine;
        }, PATIENCE);
        const seen = sentLine();
        check('sent at 640 x 560: the hash in view, "Sent ·" and the hash on one line',
          sent && /^0x[0-9a-f]{64}$/.test(hash) && seen.inView && seen.sameLine && seen.oneLine, describe(seen));
        await look('long-sent-640x560');
      });
    }

    await step('local storage survives a restart', async () => {
      const key = 'brisvane.probe';
      if (probeConfig.phase === 'write') {
        localStorage.setItem(key, probeConfig.token);
        check('local storage written', localStorage.getItem(key) === probeConfig.token);
      } else {
        check('local storage survives a restart', localStorage.getItem(key) === probeConfig.token,
          describe(localStorage.getItem(key)));
      }
    });

    // A navigation away is looked at once the view has decided it: setting
    // location.href schedules the navigation on a timer of no delay, which
    // runs before a timer started after it; the view then asks the window
    // for its decision ahead of the bridge request sent after that timer, and
    // the window's answer comes back ahead of the bridge's reply. A navigation
    // let through unloads the page as its answer arrives: beforeunload fires
    // before the bridge's reply (about:blank needs no network, so nothing else
    // can stop it; a closed port's load would fail and leave the page as it
    // was, let through or not).
    await step('navigation away is refused', async () => {
      const before = location.href;
      const left = [];
      const leaving = (event) => {
        left.push(event.type);
        check('navigation away is refused', false, `the page is being left (${event.type})`);
      };
      window.addEventListener('beforeunload', leaving);
      window.addEventListener('pagehide', leaving);
      location.href = 'about:blank';
      await new Promise((resolve) => setTimeout(resolve, 0));
      await shellBridge.invoke('get_networks');
      window.removeEventListener('beforeunload', leaving);
      window.removeEventListener('pagehide', leaving);
      if (left.length === 0) check('navigation away is refused', location.href === before, location.href);
    });

    report({ kind: 'done' });
  }

  window.addEventListener('load', () => {
    run().catch((error) => {
      check('probe ran', false, error && error.stack ? error.stack : describe(error));
      report({ kind: 'done' });
    });
  });
})();
