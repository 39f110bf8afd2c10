// What a person would call broken in the view as it is painted, for a test
// to run inside the page: the Chromium tests (tests/ui/browser/long.test.js)
// evaluate this file's text there, the window probe (tests/window) is given
// it ahead of its own script. A plain script, not a module: it defines one
// function, layoutProblems(), which returns the problems found as texts.
//
// Nothing scrolls sideways; nothing spills out of the box it is laid out in;
// text that runs past the edge of a box that clips it ends in "…" there
// (text-overflow, or a line clamp for lines cut at the bottom); a closed
// select whose option is wider than its room ends it in "…"; the amount
// field has room for 12 characters of its amount.

function layoutProblems() {
  const problems = [];
  const px = (v) => parseFloat(v) || 0;
  const shown = (n) => n.getClientRects().length > 0 && getComputedStyle(n).visibility !== 'hidden';
  const name = (n) => (n.id ? `#${n.id}` : n.tagName.toLowerCase() +
    (typeof n.className === 'string' && n.className.trim() ? '.' + n.className.trim().split(/\s+/).join('.') : ''));
  const where = (n) => {
    const parts = [];
    for (let x = n; x && x !== document.documentElement && parts.length < 3; x = x.parentElement) {
      parts.unshift(name(x));
      if (x.id) break;
    }
    return parts.join(' > ');
  };

  // Nothing scrolls sideways: the page, the body, any box that scrolls.
  for (const n of [document.documentElement, document.body, ...document.body.querySelectorAll('*')]) {
    if (!shown(n)) continue;
    const cs = getComputedStyle(n);
    const scroller = n === document.documentElement || n === document.body || ['auto', 'scroll'].includes(cs.overflowX);
    if (scroller && n.scrollWidth > n.clientWidth) {
      problems.push(`${where(n)} scrolls sideways: ${n.scrollWidth} px of content in ${n.clientWidth}`);
    }
  }

  // Nothing spills out of the box it is laid out in, over its neighbours.
  for (const n of document.body.querySelectorAll('*')) {
    const parent = n.parentElement;
    if (!shown(n) || !parent || n.closest('.vh, select') || parent === document.body) continue;
    if (['absolute', 'fixed'].includes(getComputedStyle(n).position)) continue;
    if (getComputedStyle(parent).overflowX !== 'visible') continue;
    const r = n.getBoundingClientRect();
    const b = parent.getBoundingClientRect();
    const left = b.left + parent.clientLeft;
    if (r.right > left + parent.clientWidth + 0.5 || r.left < left - 0.5) {
      problems.push(`${where(n)} spills out of ${where(parent)}: ${Math.round(r.left - left)}..${Math.round(r.right - left)} px in ${parent.clientWidth}`);
    }
  }

  // Every text: whole, or "…" where a box cuts it.
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let t = walker.nextNode(); t; t = walker.nextNode()) {
    const holder = t.parentElement;
    if (!t.textContent.trim() || !holder || holder.closest('.vh, select, script')) continue;
    if (!shown(holder)) continue;
    const range = document.createRange();
    range.selectNodeContents(t);
    const r = range.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) continue;
    let marked = false;
    for (let box = holder; box && box !== document.documentElement; box = box.parentElement) {
      const cs = getComputedStyle(box);
      if (cs.textOverflow === 'ellipsis') marked = true;
      const clipX = cs.overflowX !== 'visible';
      const clipY = cs.overflowY === 'hidden' || cs.overflowY === 'clip';
      if (!clipX && !clipY) continue;
      // Past a box that scrolls, text out of its view is scrolled, not cut.
      const scroller = ['auto', 'scroll'].includes(cs.overflowX) || ['auto', 'scroll'].includes(cs.overflowY);
      const b = box.getBoundingClientRect();
      const left = b.left + box.clientLeft;
      const top = b.top + box.clientTop;
      const cutX = clipX && (r.right > left + box.clientWidth + 0.5 || r.left < left - 0.5);
      const cutY = clipY && (r.bottom > top + box.clientHeight + 0.5 || r.top < top - 0.5);
      const clamped = cs.webkitLineClamp && cs.webkitLineClamp !== 'none';
      if ((cutX && !marked) || (cutY && !clamped)) {
        problems.push(`"${t.textContent.trim()}" in ${where(holder)} is cut by ${where(box)} without "…"` +
          ` (${Math.round(r.width)} x ${Math.round(r.height)} px of text in ${box.clientWidth} x ${box.clientHeight})`);
      }
      if (cutX || cutY || scroller) break;
    }
  }

  // A closed select shows its option whole or ends it in "…".
  const ctx = document.createElement('canvas').getContext('2d');
  const widthIn = (node, text) => {
    const cs = getComputedStyle(node);
    ctx.font = `${cs.fontStyle} ${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
    ctx.letterSpacing = cs.letterSpacing === 'normal' ? '0px' : cs.letterSpacing;
    return ctx.measureText(text).width;
  };
  const room = (node) => {
    const cs = getComputedStyle(node);
    return node.clientWidth - px(cs.paddingLeft) - px(cs.paddingRight);
  };
  for (const select of document.querySelectorAll('select')) {
    if (!shown(select) || !select.selectedOptions[0]) continue;
    const text = select.selectedOptions[0].textContent;
    const need = widthIn(select, text);
    // The ellipsis is drawn only where the select clips its text (WebKit's selects overflow visibly by default).
    const marked = getComputedStyle(select).textOverflow === 'ellipsis' && getComputedStyle(select).overflowX !== 'visible';
    if (need > room(select) + 0.5 && !marked) {
      problems.push(`#${select.id} cuts "${text}" without "…" (${Math.round(need)} px in ${room(select)})`);
    }
  }

  // The amount field keeps room for 12 characters of its amount.
  const amount = document.getElementById('send-amount');
  if (shown(amount) && amount.value) {
    const twelve = widthIn(amount, amount.value.slice(0, 12));
    if (room(amount) + 0.5 < twelve) {
      problems.push(`#send-amount has ${room(amount)} px for its text, less than the ${Math.round(twelve)} px of "${amount.value.slice(0, 12)}"`);
    }
  }
  return problems;
}
