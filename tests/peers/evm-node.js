#!/usr/bin/env node
// A real EVM node for tests: Hardhat's own network and JSON-RPC server on
// 127.0.0.1, with two tokens deployed.
//
//   node evm-node.js [--port N] [--chain-id N]
//
//   --port      TCP port on 127.0.0.1; 0 (the default) lets the system pick a free one
//   --chain-id  the chain id the node reports; default 11155111 (Sepolia)
//
// Ready line (one JSON object on standard output, then nothing more there):
//   url                    "http://127.0.0.1:PORT"
//   chain_id               the chain id, a number
//   deployer               unlocked account that deployed both tokens and may mint the ERC-20
//   token                  address of a standard ERC-20 (OpenZeppelin ERC20PresetMinterPauser,
//                          bytecode from the published package, not compiled here)
//   token_name, token_symbol, token_decimals    "Test Token", "TST", 18
//   mint_selector          "0x40c10f19", the selector of mint(address,uint256)
//   bytes32_token          address of a tiny hand-assembled token whose symbol() answers a
//                          bytes32 word instead of an ABI string (older tokens do this)
//   bytes32_token_symbol, bytes32_token_decimals    "OLD", 6
//   bytes32_token_balance  "1234567890": what its balanceOf(address) answers for every owner
//
// Funding, by plain JSON-RPC to `url` (Hardhat mines every transaction at once):
//   ETH:    hardhat_setBalance [address, "0x<wei in hex>"]
//   tokens: eth_sendTransaction [{"from": deployer, "to": token,
//             "data": mint_selector + address as a 32-byte word + amount as a 32-byte word}]
//
// The node ends when its standard input closes, or on SIGTERM or SIGINT.
"use strict";

// This node's npm packages, in place for its lock file and this Node; else
// it says why on standard error and ends before its ready line.
require("../support/npm_packages").exitUnlessInstalled(__dirname, `${__dirname}/install`);

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { UsageError, parseOptions, parsePort, liveUntilParentGoes, announce, failStart } = require("./lifetime");

const TOKEN_NAME = "Test Token";
const TOKEN_SYMBOL = "TST";
const MINT_SELECTOR = "0x40c10f19"; // keccak256("mint(address,uint256)")[0..4]

// The bytes32 token, assembled by hand. Runtime code, 100 bytes:
//
//   off  bytes                 opcode            stack after (top first) / effect
//   00   60 00                 PUSH1 0x00        0
//   02   35                    CALLDATALOAD      word = calldata[0..32]
//   03   60 e0                 PUSH1 0xe0        224, word
//   05   1c                    SHR               sel = word >> 224 (the 4-byte selector)
//   06   80                    DUP1              sel, sel
//   07   63 95 d8 9b 41        PUSH4 0x95d89b41  symbol(), sel, sel
//   0c   14                    EQ                sel == symbol(), sel
//   0d   60 27                 PUSH1 0x27        label SYMBOL, ...
//   0f   57                    JUMPI             jump there if equal; sel
//   10   80                    DUP1              sel, sel
//   11   63 31 3c e5 67        PUSH4 0x313ce567  decimals(), sel, sel
//   16   14                    EQ                sel == decimals(), sel
//   17   60 4c                 PUSH1 0x4c        label DECIMALS, ...
//   19   57                    JUMPI             jump there if equal; sel
//   1a   63 70 a0 82 31        PUSH4 0x70a08231  balanceOf(address), sel
//   1f   14                    EQ                sel == balanceOf(address)
//   20   60 52                 PUSH1 0x52        label BALANCE, ...
//   22   57                    JUMPI             jump there if equal
//   23   60 00                 PUSH1 0x00        0
//   25   80                    DUP1              0, 0
//   26   fd                    REVERT            any other call reverts with no data
//   27   5b                    JUMPDEST          SYMBOL:
//   28   7f 4f 4c 44 00 * 29   PUSH32            "OLD" then 29 zero bytes (a bytes32)
//   49   60 5b                 PUSH1 0x5b        label ANSWER
//   4b   56                    JUMP
//   4c   5b                    JUMPDEST          DECIMALS:
//   4d   60 06                 PUSH1 0x06        6
//   4f   60 5b                 PUSH1 0x5b        label ANSWER
//   51   56                    JUMP
//   52   5b                    JUMPDEST          BALANCE: (whatever the owner)
//   53   63 49 96 02 d2        PUSH4 0x499602d2  1234567890
//   58   60 5b                 PUSH1 0x5b        label ANSWER
//   5a   56                    JUMP
//   5b   5b                    JUMPDEST          ANSWER: value on top
//   5c   60 00                 PUSH1 0x00        0, value
//   5e   52                    MSTORE            memory[0..32] = value
//   5f   60 20                 PUSH1 0x20        32
//   61   60 00                 PUSH1 0x00        0, 32
//   63   f3                    RETURN            return memory[0..32]
//
// Creation code, 11 bytes, placed before the runtime code:
//   00   60 64                 PUSH1 0x64        len (runtime length)
//   02   80                    DUP1              len, len
//   03   60 0b                 PUSH1 0x0b        11 (where the runtime starts), len, len
//   05   60 00                 PUSH1 0x00        0, 11, len, len
//   07   39                    CODECOPY          memory[0..len] = code[11..11+len]; len
//   08   60 00                 PUSH1 0x00        0, len
//   0a   f3                    RETURN            the runtime code becomes the contract's code
const BYTES32_SYMBOL = "OLD";
const BYTES32_DECIMALS = 6;
const BYTES32_BALANCE = "1234567890";
const BYTES32_RUNTIME = [
  "6000", "35", "60e0", "1c",
  "80", "6395d89b41", "14", "6027", "57",
  "80", "63313ce567", "14", "604c", "57",
  "6370a08231", "14", "6052", "57",
  "6000", "80", "fd",
  "5b", "7f" + "4f4c44" + "00".repeat(29), "605b", "56",
  "5b", "6006", "605b", "56",
  "5b", "63499602d2", "605b", "56",
  "5b", "6000", "52", "6020", "6000", "f3",
].join("");
const BYTES32_CREATION = ["6064", "80", "600b", "6000", "39", "6000", "f3"].join("");

function checkAssembly() {
  const code = Buffer.from(BYTES32_RUNTIME, "hex");
  const creation = Buffer.from(BYTES32_CREATION, "hex");
  const labels = [0x27, 0x4c, 0x52, 0x5b];
  if (code.length !== 0x64 || creation.length !== 0x0b || labels.some((at) => code[at] !== 0x5b)) {
    throw new Error("the bytes32 token's code does not match its listing");
  }
}

// ABI encoding of (string, string), the ERC-20 preset's constructor arguments.
function abiStrings(...texts) {
  const word = (n) => BigInt(n).toString(16).padStart(64, "0");
  const tails = texts.map((text) => {
    const bytes = Buffer.from(text, "utf8");
    const padded = Buffer.concat([bytes, Buffer.alloc((32 - (bytes.length % 32)) % 32)]);
    return word(bytes.length) + padded.toString("hex");
  });
  let offset = 32 * texts.length;
  let head = "";
  for (const tail of tails) {
    head += word(offset);
    offset += tail.length / 2;
  }
  return head + tails.join("");
}

async function deploy(provider, from, data) {
  const hash = await provider.request({ method: "eth_sendTransaction", params: [{ from, data }] });
  const receipt = await provider.request({ method: "eth_getTransactionReceipt", params: [hash] });
  if (!receipt || receipt.status !== "0x1" || !receipt.contractAddress) {
    throw new Error(`deployment failed: ${JSON.stringify(receipt)}`);
  }
  return receipt.contractAddress;
}

let scratch; // Hardhat's folders for this run, removed at the end

async function main() {
  const options = parseOptions(process.argv.slice(2), ["port", "chain-id"]);
  const port = parsePort(options.port);
  const chainId = options["chain-id"] === undefined ? 11155111 : Number(options["chain-id"]);
  if (!Number.isSafeInteger(chainId) || chainId <= 0) throw new UsageError(`bad chain id ${options["chain-id"]}`);
  checkAssembly();

  // Hardhat keeps caches and preferences in the user's folders; give it a
  // scratch folder instead, never ask about telemetry, and keep its chatter
  // off standard output.
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), "brisvane-evm-node-"));
  for (const name of ["XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"]) {
    process.env[name] = path.join(scratch, name.toLowerCase());
  }
  process.env.HARDHAT_DISABLE_TELEMETRY_PROMPT = "true";
  process.env.HARDHAT_CONFIG = path.join(__dirname, "hardhat.config.js");
  process.env.HARDHAT_NETWORK = "hardhat";
  process.env.BRISVANE_PEER_CHAIN_ID = String(chainId);
  process.env.BRISVANE_PEER_SCRATCH = scratch;
  console.log = console.error;
  console.info = console.error;

  let server;
  liveUntilParentGoes(async () => {
    fs.rmSync(scratch, { recursive: true, force: true });
    if (server) await server.close();
  });

  const hre = require("hardhat");
  const { TASK_NODE_CREATE_SERVER } = require("hardhat/builtin-tasks/task-names");
  const provider = hre.network.provider;

  const [deployer] = await provider.request({ method: "eth_accounts", params: [] });
  const preset = require("@openzeppelin/contracts/build/contracts/ERC20PresetMinterPauser.json");
  const token = await deploy(provider, deployer, preset.bytecode + abiStrings(TOKEN_NAME, TOKEN_SYMBOL));
  const bytes32Token = await deploy(provider, deployer, `0x${BYTES32_CREATION}${BYTES32_RUNTIME}`);

  server = await hre.run(TASK_NODE_CREATE_SERVER, { hostname: "127.0.0.1", port, provider });
  const address = await server.listen();

  announce({
    url: `http://127.0.0.1:${address.port}`,
    chain_id: chainId,
    deployer,
    token,
    token_name: TOKEN_NAME,
    token_symbol: TOKEN_SYMBOL,
    token_decimals: 18,
    mint_selector: MINT_SELECTOR,
    bytes32_token: bytes32Token,
    bytes32_token_symbol: BYTES32_SYMBOL,
    bytes32_token_decimals: BYTES32_DECIMALS,
    bytes32_token_balance: BYTES32_BALANCE,
  });
}

main().catch((error) => {
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  failStart(error);
});
