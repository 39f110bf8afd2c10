'use strict';
// The stylesheet is written once per screen: no rule's selector appears twice
// outside the at-rules, none twice within one @media block, and each media
// query has one block. Parsed with css-tree, so comments, strings and nested
// blocks are read as a browser reads them.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const csstree = require('css-tree');
const { ROOT } = require('../support/driver');

const STYLE = path.join(ROOT, 'ui', 'style.css');

// What is written more than once, each as "what (lines a, b)": selectors of
// top-level rules, media queries, and selectors within one media block.
function writtenTwice(text) {
  const errors = [];
  const sheet = csstree.parse(text, {
    positions: true,
    onParseError: (err) => errors.push(`${err.message} at line ${err.line}`),
  });
  const found = [];
  const repeats = (what, items) => {
    const lines = new Map();
    for (const [name, line] of items) lines.set(name, [...(lines.get(name) || []), line]);
    for (const [name, at] of lines) if (at.length > 1) found.push(`${what}${name} (lines ${at.join(', ')})`);
  };
  const rules = (block) => block.children.toArray().filter((node) => node.type === 'Rule')
    .map((rule) => [csstree.generate(rule.prelude), rule.loc.start.line]);
  const media = sheet.children.toArray().filter((node) => node.type === 'Atrule' && node.name === 'media');

  repeats('', rules(sheet));
  repeats('@media ', media.map((m) => [csstree.generate(m.prelude), m.loc.start.line]));
  for (const m of media) repeats(`@media ${csstree.generate(m.prelude)}: `, rules(m.block));
  return { errors, found };
}

test('the check finds what is written twice and nothing else', () => {
  const cases = [
    ['a {} b {}', []],
    ['a {} b {} a {}', ['a (lines 1, 1)']],
    ['.x  >  .y { color: red }\n.x>.y { margin: 0 }', ['.x>.y (lines 1, 2)']],
    ['a, b {}\na {}\nb, a {}', []],
    ['a {}\n@media (width < 9px) { a {} }', []],
    ['@media (width < 9px) { a {} }\n@media (width < 9px) { b {} }', ['@media (width<9px) (lines 1, 2)']],
    ['@media (width < 9px) { a {}\n a {} }', ['@media (width<9px): a (lines 1, 2)']],
    ['@media (width < 9px) { a {} }\n@media (height < 9px) { a {} }', []],
    ['@keyframes k { from {} to {} }\n@keyframes j { from {} to {} }', []],
    ["/* a {} a {} */ a { content: 'a {} a {}' }", []],
  ];
  for (const [css, want] of cases) {
    const { errors, found } = writtenTwice(css);
    assert.deepEqual(errors, [], css);
    assert.deepEqual(found, want, css);
  }
});

test('style.css writes each selector once, each media query in one block', () => {
  const { errors, found } = writtenTwice(fs.readFileSync(STYLE, 'utf8'));
  assert.deepEqual(errors, [], 'style.css parses without an error');
  assert.deepEqual(found, [], 'written more than once in style.css');
});
