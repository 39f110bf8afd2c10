// require() for the SPL Token library, whose big-integer helper says on
// standard error that it runs without its native part; it works the same in
// plain JavaScript, so that one line is left out and every other warning kept.
"use strict";

function quietRequire(name) {
  const warn = console.warn;
  console.warn = (...args) => {
    if (!String(args[0]).startsWith("bigint: Failed to load bindings")) warn(...args);
  };
  try {
    return require(name);
  } finally {
    console.warn = warn;
  }
}

module.exports = { quietRequire };
