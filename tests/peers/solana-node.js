#!/usr/bin/env node
// A real Solana runtime for tests: litesvm (the Solana SVM with the System,
// SPL Token, Token-2022 and Associated Token programs) behind a JSON-RPC 2.0
// server on 127.0.0.1 that answers like a Solana node.
//
//   node solana-node.js [--port N] [--genesis-hash H]
//
//   --port          TCP port on 127.0.0.1; 0 (the default) lets the system pick a free one
//   --genesis-hash  what getGenesisHash answers; default the devnet cluster's hash
//
// Ready line (one JSON object on standard output, then nothing more there):
//   url                     "http://127.0.0.1:PORT"
//   genesis_hash            what getGenesisHash answers
//   lamports_per_signature  5000, the fee of each signature a message requires
//   token_program           "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA"
//   token_2022_program      "TokenzQdBNbLqP5VEhdkAS6EPFLC1PHnBqCXEpPxuEb"
//   mint_authority          the server's own key: it pays for and signs the test_* transactions
//
// Node methods, with the parameters and answer shapes of a real node:
//   getGenesisHash, getBalance, getAccountInfo (base58, base64, jsonParsed),
//   getLatestBlockhash, getFeeForMessage, getTokenAccountsByOwner (by "mint" or
//   "programId"; base64 or jsonParsed; in the order of the accounts' addresses),
//   sendTransaction (base58 or base64; the transaction is simulated first unless
//   skipPreflight), getSignatureStatuses.
//
// Blockhashes: litesvm accepts only its latest blockhash. Every transaction
// accepted by sendTransaction moves the node to a new slot and a new blockhash,
// as time would on a cluster, so sending the same transfer twice gives two
// distinct transactions once the sender fetches a fresh blockhash.
//
// Test-only methods (real transactions, executed by the runtime; amounts are
// JSON integers or decimal texts for values beyond 2^53):
//   test_airdrop [address, lamports]                        -> signature
//   test_createMint [{"decimals": 6, "program": "spl-token" | "spl-token-2022"}]
//       creates and initialises a mint whose authority is mint_authority
//                                                           -> {"mint", "program", "decimals"}
//   test_createTokenAccount [{"mint", "owner", "associated": true}]
//       the owner's associated token account (created if missing), or with
//       "associated": false a further, freshly keyed token account
//                                                           -> {"account"}
//   test_mintTo [{"mint", "amount", "owner"}] or [{"mint", "amount", "account"}]
//       mints to the owner's associated token account (created if missing) or to
//       the given token account                             -> {"account", "signature"}
//
// The server ends when its standard input closes, or on SIGTERM or SIGINT.
"use strict";

// This node's npm packages, in place for its lock file and this Node; else
// it says why on standard error and ends before its ready line.
require("../support/npm_packages").exitUnlessInstalled(__dirname, `${__dirname}/install`);

const http = require("node:http");
const { parseOptions, parsePort, liveUntilParentGoes, announce, failStart } = require("./lifetime");
const { quietRequire } = require("./quiet_require");

const bs58 = require("bs58");
const kit = require("@solana/kit");
const web3 = require("@solana/web3.js");
const spl = quietRequire("@solana/spl-token");
const { LiteSVM, FailedTransactionMetadata } = require("litesvm");
const {
  TransactionErrorInstructionError,
  TransactionErrorDuplicateInstruction,
  TransactionErrorInsufficientFundsForRent,
  TransactionErrorProgramExecutionTemporarilyRestricted,
  InstructionErrorCustom,
  InstructionErrorBorshIo,
} = require("litesvm/dist/internal");

const DEVNET_GENESIS_HASH = "EtWTRABZaYq6iMfeYKouRu166VU2xqa1wcaWoxPkrZBG";
const LAMPORTS_PER_SIGNATURE = 5000n;
const U64_MAX = (1n << 64n) - 1n;
const MAX_BODY = 1 << 20;
const TOKEN_PROGRAMS = new Map([
  [spl.TOKEN_PROGRAM_ID.toBase58(), "spl-token"],
  [spl.TOKEN_2022_PROGRAM_ID.toBase58(), "spl-token-2022"],
]);
const TOKEN_ACCOUNT_SIZE = 165; // SPL Token account layout, also the base of a Token-2022 account
const MINT_SIZE = 82;
const ACCOUNT_TYPE_MINT = 1; // Token-2022: the byte after the base layout
const ACCOUNT_TYPE_ACCOUNT = 2;
const transactionDecoder = kit.getTransactionDecoder();
const messageDecoder = kit.getCompiledTransactionMessageDecoder();

class RpcError extends Error {
  constructor(code, message, data) {
    super(message);
    this.code = code;
    this.data = data;
  }
}

const invalidParams = (why) => new RpcError(-32602, `Invalid params: ${why}`);

// ---------------------------------------------------------------------------
// JSON with exact 64-bit integers: BigInt values are written as plain numbers.

function toJson(value) {
  if (typeof value === "bigint") return value.toString();
  if (value === null || typeof value !== "object") return JSON.stringify(value) ?? "null";
  if (Array.isArray(value)) return `[${value.map(toJson).join(",")}]`;
  const members = Object.entries(value).filter(([, v]) => v !== undefined);
  return `{${members.map(([k, v]) => `${JSON.stringify(k)}:${toJson(v)}`).join(",")}}`;
}

// ---------------------------------------------------------------------------
// Reading parameters.

function pubkeyParam(value) {
  // A real node answers a malformed key with "Invalid param: Invalid" (or WrongSize).
  if (typeof value !== "string") throw new RpcError(-32602, "Invalid param: Invalid");
  let bytes;
  try {
    bytes = bs58.decode(value);
  } catch {
    throw new RpcError(-32602, "Invalid param: Invalid");
  }
  if (bytes.length !== 32) throw new RpcError(-32602, "Invalid param: WrongSize");
  return new web3.PublicKey(bytes);
}

function configParam(value) {
  if (value === undefined || value === null) return {};
  if (typeof value !== "object" || Array.isArray(value)) throw invalidParams("config must be an object");
  const commitment = value.commitment;
  if (commitment !== undefined && !["processed", "confirmed", "finalized"].includes(commitment)) {
    throw invalidParams(`unknown commitment ${JSON.stringify(commitment)}`);
  }
  return value;
}

function amountParam(value, name) {
  let amount;
  if (typeof value === "number" && Number.isSafeInteger(value)) amount = BigInt(value);
  else if (typeof value === "string" && /^[0-9]{1,20}$/.test(value)) amount = BigInt(value);
  else throw invalidParams(`${name} must be a whole number (a decimal text beyond 2^53)`);
  if (amount > U64_MAX) throw invalidParams(`${name} exceeds 64 bits`);
  return amount;
}

function objectParam(params) {
  const value = params[0];
  if (!value || typeof value !== "object" || Array.isArray(value)) throw invalidParams("expected an object");
  return value;
}

// ---------------------------------------------------------------------------
// Runtime errors in the words and JSON form of a real node.

const TRANSACTION_ERRORS = [
  // litesvm's TransactionErrorFieldless, in its order; [name, what a node says]
  ["AccountInUse", "Account in use"],
  ["AccountLoadedTwice", "Account loaded twice"],
  ["AccountNotFound", "Attempt to debit an account but found no record of a prior credit."],
  ["ProgramAccountNotFound", "Attempt to load a program that does not exist"],
  ["InsufficientFundsForFee", "Insufficient funds for fee"],
  ["InvalidAccountForFee", "This account may not be used to pay transaction fees"],
  ["AlreadyProcessed", "This transaction has already been processed"],
  ["BlockhashNotFound", "Blockhash not found"],
  ["CallChainTooDeep", "Loader call chain is too deep"],
  ["MissingSignatureForFee", "Transaction requires a fee but has no signature present"],
  ["InvalidAccountIndex", "Transaction contains an invalid account reference"],
  ["SignatureFailure", "Transaction did not pass signature verification"],
  ["InvalidProgramForExecution", "This program may not be used for executing instructions"],
  ["SanitizeFailure", "Transaction failed to sanitize accounts offsets correctly"],
  ["ClusterMaintenance", "Transactions are currently disabled due to cluster maintenance"],
  ["AccountBorrowOutstanding", "Transaction processing left an account with an outstanding borrowed reference"],
  ["WouldExceedMaxBlockCostLimit", "Transaction would exceed max Block Cost Limit"],
  ["UnsupportedVersion", "Transaction version is unsupported"],
  ["InvalidWritableAccount", "Transaction loads a writable account that cannot be written"],
  ["WouldExceedMaxAccountCostLimit", "Transaction would exceed max account limit within the block"],
  ["WouldExceedAccountDataBlockLimit", "Transaction would exceed account data limit within the block"],
  ["TooManyAccountLocks", "Transaction locked too many accounts"],
  ["AddressLookupTableNotFound", "Transaction loads an address table account that doesn't exist"],
  ["InvalidAddressLookupTableOwner", "Transaction loads an address table account with an invalid owner"],
  ["InvalidAddressLookupTableData", "Transaction loads an address table account with invalid data"],
  ["InvalidAddressLookupTableIndex", "Transaction address table lookup uses an invalid index"],
  ["InvalidRentPayingAccount", "Transaction leaves an account with a lower balance than rent-exempt minimum"],
  ["WouldExceedMaxVoteCostLimit", "Transaction would exceed max Vote Cost Limit"],
  ["WouldExceedAccountDataTotalLimit", "Transaction would exceed total account data limit"],
  ["MaxLoadedAccountsDataSizeExceeded", "Transaction exceeded max loaded accounts data size cap"],
  ["ResanitizationNeeded", "Sanitized transaction differed before/after feature activiation. Needs to be resanitized."],
  ["InvalidLoadedAccountsDataSizeLimit", "LoadedAccountsDataSizeLimit set for transaction must be greater than 0."],
  ["UnbalancedTransaction", "Sum of account balances before and after transaction do not match"],
  ["ProgramCacheHitMaxLimit", "Program cache hit max limit"],
  ["CommitCancelled", "Commit cancelled"],
];

const INSTRUCTION_ERRORS = [
  // litesvm's InstructionErrorFieldless, in its order; [name, what a node says]
  ["GenericError", "generic instruction error"],
  ["InvalidArgument", "invalid program argument"],
  ["InvalidInstructionData", "invalid instruction data"],
  ["InvalidAccountData", "invalid account data for instruction"],
  ["AccountDataTooSmall", "account data too small for instruction"],
  ["InsufficientFunds", "insufficient funds for instruction"],
  ["IncorrectProgramId", "incorrect program id for instruction"],
  ["MissingRequiredSignature", "missing required signature for instruction"],
  ["AccountAlreadyInitialized", "instruction requires an uninitialized account"],
  ["UninitializedAccount", "instruction requires an initialized account"],
  ["UnbalancedInstruction", "sum of account balances before and after instruction do not match"],
  ["ModifiedProgramId", "instruction illegally modified the program id of an account"],
  ["ExternalAccountLamportSpend", "instruction spent from the balance of an account it does not own"],
  ["ExternalAccountDataModified", "instruction modified data of an account it does not own"],
  ["ReadonlyLamportChange", "instruction changed the balance of a read-only account"],
  ["ReadonlyDataModified", "instruction modified data of a read-only account"],
  ["DuplicateAccountIndex", "instruction contains duplicate accounts"],
  ["ExecutableModified", "instruction changed executable bit of an account"],
  ["RentEpochModified", "instruction modified rent epoch of an account"],
  ["NotEnoughAccountKeys", "insufficient account keys for instruction"],
  ["AccountDataSizeChanged", "program other than the account's owner changed the size of the account data"],
  ["AccountNotExecutable", "instruction expected an executable account"],
  ["AccountBorrowFailed", "instruction tries to borrow reference for an account which is already borrowed"],
  ["AccountBorrowOutstanding", "instruction left account with an outstanding borrowed reference"],
  ["DuplicateAccountOutOfSync", "instruction modifications of multiply-passed account differ"],
  ["InvalidError", "program returned invalid error code"],
  ["ExecutableDataModified", "instruction changed executable accounts data"],
  ["ExecutableLamportChange", "instruction changed the balance of an executable account"],
  ["ExecutableAccountNotRentExempt", "executable accounts must be rent exempt"],
  ["UnsupportedProgramId", "Unsupported program id"],
  ["CallDepth", "Cross-program invocation call depth too deep"],
  ["MissingAccount", "An account required by the instruction is missing"],
  ["ReentrancyNotAllowed", "Cross-program invocation reentrancy not allowed for this instruction"],
  ["MaxSeedLengthExceeded", "Length of the seed is too long for address generation"],
  ["InvalidSeeds", "Provided seeds do not result in a valid address"],
  ["InvalidRealloc", "Failed to reallocate account data"],
  ["ComputationalBudgetExceeded", "Computational budget exceeded"],
  ["PrivilegeEscalation", "Cross-program invocation with unauthorized signer or writable account"],
  ["ProgramEnvironmentSetupFailure", "Failed to create program execution environment"],
  ["ProgramFailedToComplete", "Program failed to complete"],
  ["ProgramFailedToCompile", "Program failed to compile"],
  ["Immutable", "Account is immutable"],
  ["IncorrectAuthority", "Incorrect authority provided"],
  ["AccountNotRentExempt", "An account does not have enough lamports to be rent-exempt"],
  ["InvalidAccountOwner", "Invalid account owner"],
  ["ArithmeticOverflow", "Program arithmetic overflowed"],
  ["UnsupportedSysvar", "Unsupported sysvar"],
  ["IllegalOwner", "Provided owner is not allowed"],
  ["MaxAccountsDataAllocationsExceeded", "Accounts data allocations exceeded the maximum allowed per transaction"],
  ["MaxAccountsExceeded", "Max accounts exceeded"],
  ["MaxInstructionTraceLengthExceeded", "Max instruction trace length exceeded"],
  ["BuiltinProgramsMustConsumeComputeUnits", "Builtin programs must consume compute units"],
  ["BorshIoError", "Failed to serialize or deserialize account data"],
];

// [the error as a node writes it in JSON, its text]
function describeInstructionError(err) {
  if (err instanceof InstructionErrorCustom) {
    return [{ Custom: err.code }, `custom program error: 0x${err.code.toString(16)}`];
  }
  if (err instanceof InstructionErrorBorshIo) return ["BorshIoError", `Failed to serialize or deserialize account data: ${err.msg}`];
  const [name, text] = INSTRUCTION_ERRORS[err] ?? [`InstructionError${err}`, `instruction error ${err}`];
  return [name, text];
}

function describeTransactionError(err) {
  if (err instanceof TransactionErrorInstructionError) {
    const [json, text] = describeInstructionError(err.err());
    return [{ InstructionError: [err.index, json] }, `Error processing Instruction ${err.index}: ${text}`];
  }
  if (err instanceof TransactionErrorDuplicateInstruction) {
    return [{ DuplicateInstruction: err.index }, `Transaction contains a duplicate instruction (${err.index}) that is not allowed`];
  }
  if (err instanceof TransactionErrorInsufficientFundsForRent) {
    return [
      { InsufficientFundsForRent: { account_index: err.accountIndex } },
      `Transaction results in an account (${err.accountIndex}) with insufficient funds for rent`,
    ];
  }
  if (err instanceof TransactionErrorProgramExecutionTemporarilyRestricted) {
    return [
      { ProgramExecutionTemporarilyRestricted: { account_index: err.accountIndex } },
      `Execution of the program referenced by account at index ${err.accountIndex} is temporarily restricted.`,
    ];
  }
  const [name, text] = TRANSACTION_ERRORS[err] ?? [`TransactionError${err}`, `transaction error ${err}`];
  return [name, text];
}

function isSignatureFailure(err) {
  return typeof err === "number" && TRANSACTION_ERRORS[err]?.[0] === "SignatureFailure";
}

function isAlreadyProcessed(err) {
  return typeof err === "number" && TRANSACTION_ERRORS[err]?.[0] === "AlreadyProcessed";
}

// ---------------------------------------------------------------------------
// Token accounts and mints in the "jsonParsed" form of a real node.

function u64le(data, at) {
  return Buffer.from(data.buffer, data.byteOffset, data.byteLength).readBigUInt64LE(at);
}

function key(data, at) {
  return new web3.PublicKey(data.subarray(at, at + 32)).toBase58();
}

// COption<T>: a 4-byte tag (0 none, 1 some), then the value.
function option(data, at, read) {
  return Buffer.from(data.buffer, data.byteOffset, data.byteLength).readUInt32LE(at) === 1 ? read(data, at + 4) : undefined;
}

function uiAmount(amount, decimals) {
  const digits = amount.toString().padStart(decimals + 1, "0");
  const whole = digits.slice(0, digits.length - decimals);
  const fraction = digits.slice(digits.length - decimals).replace(/0+$/, "");
  const text = fraction ? `${whole}.${fraction}` : whole;
  return { amount: amount.toString(), decimals, uiAmount: Number(amount) / 10 ** decimals, uiAmountString: text };
}

function isTokenAccountData(data) {
  return data.length === TOKEN_ACCOUNT_SIZE || (data.length > TOKEN_ACCOUNT_SIZE && data[TOKEN_ACCOUNT_SIZE] === ACCOUNT_TYPE_ACCOUNT);
}

function isMintData(data) {
  return data.length === MINT_SIZE || (data.length > TOKEN_ACCOUNT_SIZE && data[TOKEN_ACCOUNT_SIZE] === ACCOUNT_TYPE_MINT);
}

// Token-2022 extensions after the account type byte: type (u16), length (u16), value.
function accountExtensions(data) {
  const extensions = [];
  const view = Buffer.from(data.buffer, data.byteOffset, data.byteLength);
  for (let at = TOKEN_ACCOUNT_SIZE + 1; at + 4 <= data.length; ) {
    const type = view.readUInt16LE(at);
    const length = view.readUInt16LE(at + 2);
    if (type === 0) break; // uninitialised space
    const value = data.subarray(at + 4, at + 4 + length);
    if (type === 7) extensions.push({ extension: "immutableOwner" });
    else if (type === 9) extensions.push({ extension: "nonTransferableAccount" });
    else if (type === 8) extensions.push({ extension: "memoTransfer", state: { requireIncomingTransferMemos: value[0] === 1 } });
    else if (type === 11) extensions.push({ extension: "cpiGuard", state: { lockCpi: value[0] === 1 } });
    else extensions.push({ extension: "unparseableExtension" });
    at += 4 + length;
  }
  return extensions;
}

const ACCOUNT_STATES = ["uninitialized", "initialized", "frozen"];

// `decimalsOf(mint)` gives the mint's decimals, or undefined when it has no mint.
function parseTokenAccount(data, program, decimalsOf) {
  const mint = key(data, 0);
  const decimals = decimalsOf(mint);
  if (decimals === undefined) return undefined;
  const state = ACCOUNT_STATES[data[108]];
  if (state === undefined || state === "uninitialized") return undefined;
  const info = {
    isNative: false,
    mint,
    owner: key(data, 32),
    state,
    tokenAmount: uiAmount(u64le(data, 64), decimals),
  };
  const delegate = option(data, 72, key);
  if (delegate !== undefined) {
    info.delegate = delegate;
    info.delegatedAmount = uiAmount(u64le(data, 121), decimals);
  }
  const reserve = option(data, 109, u64le);
  if (reserve !== undefined) {
    info.isNative = true;
    info.rentExemptReserve = uiAmount(reserve, decimals);
  }
  const closeAuthority = option(data, 129, key);
  if (closeAuthority !== undefined) info.closeAuthority = closeAuthority;
  if (program === "spl-token-2022" && data.length > TOKEN_ACCOUNT_SIZE) info.extensions = accountExtensions(data);
  return { parsed: { info, type: "account" }, program, space: data.length };
}

function parseMint(data, program) {
  if (data[45] !== 1) return undefined; // not initialised
  const info = {
    decimals: data[44],
    freezeAuthority: option(data, 46, key) ?? null,
    isInitialized: true,
    mintAuthority: option(data, 0, key) ?? null,
    supply: u64le(data, 36).toString(),
  };
  return { parsed: { info, type: "mint" }, program, space: data.length };
}

// ---------------------------------------------------------------------------
// The node.

function createNode({ genesisHash }) {
  // The faucet behind test_airdrop holds five billion SOL.
  const svm = new LiteSVM().withLamports(5_000_000_000_000_000_000n);
  const authority = web3.Keypair.generate();
  const statuses = new Map(); // signature -> { slot, err }

  const slot = () => svm.getClock().slot;
  const context = () => ({ slot: slot() });
  const withContext = (value) => ({ context: context(), value });

  // A new slot and a new blockhash, as time passing on a cluster would give.
  function nextSlot() {
    svm.warpToSlot(slot() + 1n);
    svm.expireBlockhash();
  }

  // The account at an address (a PublicKey or its text); like a node, an
  // account without lamports does not exist.
  function account(address) {
    const found = svm.getAccount(typeof address === "string" ? address : address.toBase58());
    return found.exists && found.lamports > 0n ? found : null;
  }

  function decimalsOf(mintText) {
    const mint = account(mintText);
    if (!mint || !TOKEN_PROGRAMS.has(mint.programAddress) || !isMintData(mint.data)) return undefined;
    return mint.data[44];
  }

  function tokenProgramOf(found) {
    return found ? TOKEN_PROGRAMS.get(found.programAddress) : undefined;
  }

  function encodeAccount(found, encoding, dataSlice) {
    const whole = Buffer.from(found.data);
    const data = dataSlice ? whole.subarray(dataSlice.offset, dataSlice.offset + dataSlice.length) : whole;
    let encoded;
    if (encoding === "jsonParsed") {
      const program = tokenProgramOf(found);
      if (program && isTokenAccountData(data)) encoded = parseTokenAccount(data, program, decimalsOf);
      else if (program && isMintData(data)) encoded = parseMint(data, program);
      encoded ??= [data.toString("base64"), "base64"]; // what a node does with data it cannot parse
    } else if (encoding === "base64") {
      encoded = [data.toString("base64"), "base64"];
    } else {
      encoded = [bs58.encode(data), "base58"];
    }
    return {
      data: encoded,
      executable: Boolean(found.executable),
      lamports: found.lamports,
      owner: found.programAddress,
      rentEpoch: U64_MAX, // rent is no longer collected: what nodes report for every account
      space: whole.length,
    };
  }

  function dataSliceParam(config) {
    const slice = config.dataSlice;
    if (slice === undefined || slice === null) return undefined;
    if (!Number.isSafeInteger(slice.offset) || !Number.isSafeInteger(slice.length) || slice.offset < 0 || slice.length < 0) {
      throw invalidParams("dataSlice needs a whole offset and length");
    }
    return slice;
  }

  function encodingParam(config, allowed) {
    const encoding = config.encoding ?? "base58";
    if (!allowed.includes(encoding)) throw invalidParams(`unsupported encoding ${JSON.stringify(encoding)}`);
    return encoding;
  }

  // Runs a transaction the server signs itself (test_* methods); a repeat of
  // an identical transaction gets a new blockhash instead of being refused.
  function runOwn(build, signers) {
    for (let attempt = 0; ; attempt++) {
      const tx = new web3.Transaction({ feePayer: authority.publicKey, recentBlockhash: svm.latestBlockhash() });
      tx.add(...build());
      tx.sign(authority, ...signers);
      const result = svm.sendTransaction(transactionDecoder.decode(tx.serialize()));
      if (result instanceof FailedTransactionMetadata) {
        if (attempt === 0 && isAlreadyProcessed(result.err())) {
          svm.expireBlockhash();
          continue;
        }
        const [, text] = describeTransactionError(result.err());
        throw new RpcError(-32002, `Transaction failed: ${text}`, { logs: result.meta().logs() });
      }
      const signature = bs58.encode(tx.signature);
      statuses.set(signature, { slot: slot(), err: null });
      return signature;
    }
  }

  function mintProgram(mint) {
    const found = account(mint);
    const program = tokenProgramOf(found);
    if (!program || !isMintData(found.data)) throw invalidParams(`${mint.toBase58()} is not a token mint`);
    return new web3.PublicKey(found.programAddress);
  }

  function associatedAccount(mint, owner) {
    const program = mintProgram(mint);
    const address = spl.getAssociatedTokenAddressSync(mint, owner, true, program);
    if (!account(address)) {
      runOwn(
        () => [spl.createAssociatedTokenAccountIdempotentInstruction(authority.publicKey, address, owner, mint, program)],
        [],
      );
    }
    return address;
  }

  function fund(address, lamports) {
    for (let attempt = 0; ; attempt++) {
      const result = svm.airdrop(address.toBase58(), lamports);
      if (result instanceof FailedTransactionMetadata) {
        if (attempt === 0 && isAlreadyProcessed(result.err())) {
          svm.expireBlockhash();
          continue;
        }
        throw new RpcError(-32002, `airdrop failed: ${describeTransactionError(result.err())[1]}`);
      }
      if (!result) throw new RpcError(-32002, "airdrop failed");
      const signature = bs58.encode(result.signature());
      statuses.set(signature, { slot: slot(), err: null });
      return signature;
    }
  }

  const methods = {
    getGenesisHash: () => genesisHash,

    getBalance(params) {
      const address = pubkeyParam(params[0]);
      configParam(params[1]);
      const found = account(address);
      return withContext(found ? found.lamports : 0n);
    },

    getAccountInfo(params) {
      const address = pubkeyParam(params[0]);
      const config = configParam(params[1]);
      const encoding = encodingParam(config, ["base58", "base64", "jsonParsed"]);
      const slice = dataSliceParam(config);
      if (slice && encoding === "jsonParsed") throw invalidParams("dataSlice is not supported with jsonParsed");
      const found = account(address);
      return withContext(found ? encodeAccount(found, encoding, slice) : null);
    },

    getLatestBlockhash(params) {
      configParam(params[0]);
      return withContext({ blockhash: svm.latestBlockhash(), lastValidBlockHeight: slot() + 150n });
    },

    getFeeForMessage(params) {
      if (typeof params[0] !== "string") throw invalidParams("expected a base64 message");
      configParam(params[1]);
      let message;
      try {
        message = messageDecoder.decode(Buffer.from(params[0], "base64"));
      } catch (error) {
        throw invalidParams(`invalid message: ${error.message}`);
      }
      // A node knows no fee for a message whose blockhash it no longer accepts.
      if (message.lifetimeToken !== svm.latestBlockhash()) return withContext(null);
      return withContext(BigInt(message.header.numSignerAccounts) * LAMPORTS_PER_SIGNATURE);
    },

    getTokenAccountsByOwner(params) {
      const owner = pubkeyParam(params[0]);
      const filter = params[1];
      if (!filter || typeof filter !== "object" || Array.isArray(filter)) {
        throw invalidParams("expected a filter object with mint or programId");
      }
      const config = configParam(params[2]);
      const encoding = encodingParam(config, ["base58", "base64", "jsonParsed"]);
      let programs = [...TOKEN_PROGRAMS.keys()];
      let mint;
      if (filter.programId !== undefined) {
        const program = pubkeyParam(filter.programId).toBase58();
        if (!TOKEN_PROGRAMS.has(program)) throw new RpcError(-32602, "Invalid param: unrecognized Token program id");
        programs = [program];
      } else if (filter.mint !== undefined) {
        mint = pubkeyParam(filter.mint).toBase58();
      } else {
        throw invalidParams("expected a filter object with mint or programId");
      }
      // Every account the token programs own, in the order of their addresses
      // (a node gives no particular order; a fixed one keeps tests repeatable).
      const value = [];
      for (const program of programs) {
        for (const found of svm.getProgramAccounts(program)) {
          if (found.lamports === 0n || !isTokenAccountData(found.data)) continue;
          if (key(found.data, 32) !== owner.toBase58()) continue;
          if (mint !== undefined && key(found.data, 0) !== mint) continue;
          value.push({ account: encodeAccount(found, encoding), pubkey: found.address });
        }
      }
      value.sort((a, b) => (a.pubkey < b.pubkey ? -1 : a.pubkey > b.pubkey ? 1 : 0));
      return withContext(value);
    },

    sendTransaction(params) {
      if (typeof params[0] !== "string") throw invalidParams("expected an encoded transaction");
      const config = configParam(params[1]);
      const encoding = config.encoding ?? "base58";
      let bytes;
      if (encoding === "base64") bytes = Buffer.from(params[0], "base64");
      else if (encoding === "base58") {
        try {
          bytes = Buffer.from(bs58.decode(params[0]));
        } catch {
          throw invalidParams("invalid base58 encoding");
        }
      } else throw invalidParams(`unsupported encoding: ${encoding}. Supported encodings: base58, base64`);
      let tx;
      let signature;
      try {
        tx = transactionDecoder.decode(bytes);
        signature = kit.getSignatureFromTransaction(tx); // the fee payer's
      } catch (error) {
        throw invalidParams(`invalid transaction: ${error.message}`);
      }

      const refuse = (err, logs, unitsConsumed) => {
        if (isSignatureFailure(err)) throw new RpcError(-32003, "Transaction signature verification failure");
        const [json, text] = describeTransactionError(err);
        throw new RpcError(-32002, `Transaction simulation failed: ${text}`, {
          accounts: null,
          err: json,
          innerInstructions: null,
          logs,
          replacementBlockhash: null,
          returnData: null,
          unitsConsumed,
        });
      };
      if (!config.skipPreflight) {
        const simulated = svm.simulateTransaction(tx);
        if (simulated instanceof FailedTransactionMetadata) {
          refuse(simulated.err(), simulated.meta().logs(), simulated.meta().computeUnitsConsumed());
        }
      }
      const result = svm.sendTransaction(tx);
      if (result instanceof FailedTransactionMetadata) {
        const err = result.err();
        if (config.skipPreflight && !isSignatureFailure(err) && !isAlreadyProcessed(err)) {
          // Sent without preflight, it lands as a failed transaction.
          statuses.set(signature, { slot: slot(), err: describeTransactionError(err)[0] });
          nextSlot();
          return signature;
        }
        refuse(err, result.meta().logs(), result.meta().computeUnitsConsumed());
      }
      statuses.set(signature, { slot: slot(), err: null });
      nextSlot();
      return signature;
    },

    getSignatureStatuses(params) {
      if (!Array.isArray(params[0])) throw invalidParams("expected an array of signatures");
      configParam(params[1]);
      const value = params[0].map((signature) => {
        const status = typeof signature === "string" ? statuses.get(signature) : undefined;
        if (!status) return null;
        return {
          confirmationStatus: "finalized",
          confirmations: null,
          err: status.err,
          slot: status.slot,
          status: status.err === null ? { Ok: null } : { Err: status.err },
        };
      });
      return withContext(value);
    },

    test_airdrop(params) {
      return fund(pubkeyParam(params[0]), amountParam(params[1], "lamports"));
    },

    test_createMint(params) {
      const options = params.length ? objectParam(params) : {};
      const decimals = options.decimals ?? 6;
      if (!Number.isInteger(decimals) || decimals < 0 || decimals > 255) throw invalidParams("decimals must be 0 to 255");
      const name = options.program ?? "spl-token";
      const programId = [...TOKEN_PROGRAMS].find(([id, label]) => label === name || id === name)?.[0];
      if (!programId) throw invalidParams(`unknown token program ${JSON.stringify(name)}`);
      const program = new web3.PublicKey(programId);
      const mint = web3.Keypair.generate();
      const rent = svm.minimumBalanceForRentExemption(BigInt(spl.MINT_SIZE));
      runOwn(
        () => [
          web3.SystemProgram.createAccount({
            fromPubkey: authority.publicKey,
            newAccountPubkey: mint.publicKey,
            lamports: Number(rent),
            space: spl.MINT_SIZE,
            programId: program,
          }),
          spl.createInitializeMint2Instruction(mint.publicKey, decimals, authority.publicKey, null, program),
        ],
        [mint],
      );
      return { mint: mint.publicKey.toBase58(), program: programId, decimals };
    },

    test_createTokenAccount(params) {
      const options = objectParam(params);
      const mint = pubkeyParam(options.mint);
      const owner = pubkeyParam(options.owner);
      if (options.associated ?? true) return { account: associatedAccount(mint, owner).toBase58() };
      const program = mintProgram(mint);
      const tokenAccount = web3.Keypair.generate();
      const rent = svm.minimumBalanceForRentExemption(BigInt(spl.ACCOUNT_SIZE));
      runOwn(
        () => [
          web3.SystemProgram.createAccount({
            fromPubkey: authority.publicKey,
            newAccountPubkey: tokenAccount.publicKey,
            lamports: Number(rent),
            space: spl.ACCOUNT_SIZE,
            programId: program,
          }),
          spl.createInitializeAccount3Instruction(tokenAccount.publicKey, mint, owner, program),
        ],
        [tokenAccount],
      );
      return { account: tokenAccount.publicKey.toBase58() };
    },

    test_mintTo(params) {
      const options = objectParam(params);
      const mint = pubkeyParam(options.mint);
      const amount = amountParam(options.amount, "amount");
      const program = mintProgram(mint);
      let destination;
      if (options.account !== undefined) destination = pubkeyParam(options.account);
      else if (options.owner !== undefined) destination = associatedAccount(mint, pubkeyParam(options.owner));
      else throw invalidParams("expected owner or account");
      const signature = runOwn(
        () => [spl.createMintToInstruction(mint, destination, authority.publicKey, amount, [], program)],
        [],
      );
      return { account: destination.toBase58(), signature };
    },
  };

  fund(authority.publicKey, 1_000_000_000_000_000n); // a million SOL for rent and fees

  function handle(request) {
    const id = request && typeof request === "object" && "id" in request ? request.id : null;
    try {
      if (!request || typeof request !== "object" || Array.isArray(request) || request.jsonrpc !== "2.0" ||
          typeof request.method !== "string") {
        throw new RpcError(-32600, "Invalid request");
      }
      const method = Object.hasOwn(methods, request.method) ? methods[request.method] : undefined;
      if (!method) throw new RpcError(-32601, "Method not found");
      const params = request.params ?? [];
      if (!Array.isArray(params)) throw invalidParams("params must be an array");
      return { jsonrpc: "2.0", result: method(params), id };
    } catch (error) {
      if (!(error instanceof RpcError)) {
        process.stderr.write(`solana-node: ${request && request.method}: ${error.stack}\n`);
        error = new RpcError(-32603, `Internal error: ${error.message}`);
      }
      const body = { code: error.code, message: error.message };
      if (error.data !== undefined) body.data = error.data;
      return { jsonrpc: "2.0", error: body, id };
    }
  }

  return { handle, authority };
}

function serve(node, port) {
  const server = http.createServer((req, res) => {
    const reply = (status, body) => {
      res.writeHead(status, { "content-type": "application/json" });
      res.end(body);
    };
    if (req.method !== "POST") return reply(405, toJson({ error: "use POST" }));
    const chunks = [];
    let size = 0;
    req.on("data", (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY) {
        reply(413, toJson({ error: "request too large" }));
        req.destroy();
      } else chunks.push(chunk);
    });
    req.on("end", () => {
      if (size > MAX_BODY) return;
      let request;
      try {
        request = JSON.parse(Buffer.concat(chunks).toString("utf8"));
      } catch {
        return reply(200, toJson({ jsonrpc: "2.0", error: { code: -32700, message: "Parse error" }, id: null }));
      }
      const answer = Array.isArray(request) ? request.map(node.handle) : node.handle(request);
      reply(200, toJson(answer));
    });
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => resolve(server));
  });
}

async function main() {
  const options = parseOptions(process.argv.slice(2), ["port", "genesis-hash"]);
  const port = parsePort(options.port);
  const genesisHash = options["genesis-hash"] ?? DEVNET_GENESIS_HASH;
  const node = createNode({ genesisHash });
  const server = await serve(node, port);
  liveUntilParentGoes(
    () =>
      new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections();
      }),
  );
  announce({
    url: `http://127.0.0.1:${server.address().port}`,
    genesis_hash: genesisHash,
    lamports_per_signature: Number(LAMPORTS_PER_SIGNATURE),
    token_program: spl.TOKEN_PROGRAM_ID.toBase58(),
    token_2022_program: spl.TOKEN_2022_PROGRAM_ID.toBase58(),
    mint_authority: node.authority.publicKey.toBase58(),
  });
}

main().catch(failStart);
