'use strict';
// Colour maths for judging painted colours: computed CSS colours as numbers,
// laid over one another, and the WCAG 2 relative luminance and contrast ratio.

// [r, g, b, a] on the 0-255 scale from a computed colour: rgb(), rgba() or color(srgb ...).
function channels(text) {
  let m = /^rgba?\(([\d.]+), ([\d.]+), ([\d.]+)(?:, ([\d.]+))?\)$/.exec(text);
  if (m) return [+m[1], +m[2], +m[3], m[4] === undefined ? 255 : +m[4] * 255];
  m = /^color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.e-]+))?\)$/.exec(text);
  if (m) return [m[1] * 255, m[2] * 255, m[3] * 255, m[4] === undefined ? 255 : m[4] * 255];
  throw new Error(`not a colour: ${text}`);
}

// A colour with alpha laid over an opaque one, both [r, g, b, a].
function over(top, under) {
  const a = top[3] / 255;
  return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(255);
}

// The relative luminance of [r, g, b] (0-255; any alpha is ignored).
function luminance([r, g, b]) {
  const lin = (v) => {
    const c = v / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

// The contrast ratio of two colours given as [r, g, b], 1 to 21.
function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

module.exports = { channels, over, luminance, contrast };
