// The start-up benchmark's paint signal, injected at document start into both
// window programs (the real window through its probe, and the bare window):
// once the page has loaded, two animation frames later its first frame has
// been painted, and the program is told so.
(() => {
  'use strict';
  const channel = window.webkit.messageHandlers.shellProbe;
  window.addEventListener('load', () => {
    requestAnimationFrame(() => requestAnimationFrame(() => {
      channel.postMessage(JSON.stringify({ kind: 'painted' }));
    }));
  });
})();
