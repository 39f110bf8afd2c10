'use strict';
// The page's one script, app.js: the files of ui/src joined in the order of
// ui/src/app.parts, as the build stages it. The tests load the staged file;
// joinSources joins the sources the same way, to compare.

const fs = require('node:fs');
const path = require('node:path');
const { BUILD, ROOT } = require('./driver');

const SOURCES = path.join(ROOT, 'ui', 'src');
const LIST = path.join(SOURCES, 'app.parts');
const STAGED = path.join(BUILD, 'ui', 'app.js');

// The file names of the list, in order.
function scriptParts() {
  return fs.readFileSync(LIST, 'utf8').split('\n')
    .filter((line) => !line.startsWith('#'))
    .map((line) => line.trim())
    .filter((line) => line !== '');
}

// Each file in turn, followed by a line break when it does not end with one.
function joinSources() {
  return scriptParts().map((name) => {
    const text = fs.readFileSync(path.join(SOURCES, name), 'utf8');
    return text.endsWith('\n') ? text : text + '\n';
  }).join('');
}

// The path of the staged script; a build without it is an error that names
// the target that stages it.
function scriptFile() {
  if (!fs.existsSync(STAGED)) throw new Error(`${STAGED} is missing (built by the brisvane-ui-assets target)`);
  return STAGED;
}

module.exports = { scriptParts, joinSources, scriptFile, STAGED, SOURCES };
