// A local release server for the update prompt's browser tests: HTTPS on
// 127.0.0.1 with a CA and certificate made at run time by openssl, release
// keys and signatures made at run time by minisign. The program keeps its
// real update address and reaches this server through its test connection
// settings (QUILLBARROW_TEST_CONNECT_TO and QUILLBARROW_TEST_CA_FILE).

import { spawnSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:https";
import type { AddressInfo } from "node:net";
import { join } from "node:path";

export const updateHost = "updates.quillbarrow.test";

// How the release file is sent: whole, cut short after `cutAfter` bytes of
// the length it declares, or with `held` bytes first and the rest only once
// `release()` is called.
export interface ReleaseFile {
  bytes: Buffer;
  cutAfter?: number;
  held?: number;
}

export interface ReleaseServer {
  port: number;
  // The environment that sends the program here and trusts the test CA.
  env: (pubkeyName?: string) => Record<string, string>;
  // What /latest.json answers (a text is sent as it is).
  setManifest: (manifest: unknown) => void;
  setFile: (file: ReleaseFile) => void;
  // Sends the rest of a held file.
  release: () => void;
  // The Base64 form of the minisign signature of `bytes` by key `name`.
  sign: (bytes: Buffer, name?: string) => string;
  requests: () => string[];
  close: () => Promise<void>;
}

function run(program: string, args: string[]): void {
  const done = spawnSync(program, args, { encoding: "utf8", input: "" });
  if (done.status !== 0) throw new Error(`${program} ${args.join(" ")} failed: ${done.stderr}`);
}

function makeCertificates(folder: string): { ca: string; key: Buffer; cert: Buffer } {
  const path = (name: string) => join(folder, name);
  run("openssl", [
    "req",
    "-x509",
    "-newkey",
    "rsa:2048",
    "-nodes",
    "-days",
    "2",
    "-subj",
    "/CN=QuillBarrow test CA",
    "-keyout",
    path("ca.key"),
    "-out",
    path("ca.pem"),
    "-addext",
    "basicConstraints=critical,CA:TRUE",
    "-addext",
    "keyUsage=critical,keyCertSign,cRLSign",
  ]);
  run("openssl", [
    "req",
    "-newkey",
    "rsa:2048",
    "-nodes",
    "-subj",
    `/CN=${updateHost}`,
    "-keyout",
    path("server.key"),
    "-out",
    path("server.csr"),
  ]);
  writeFileSync(
    path("server.ext"),
    `subjectAltName=DNS:${updateHost}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n`,
  );
  run("openssl", [
    "x509",
    "-req",
    "-in",
    path("server.csr"),
    "-CA",
    path("ca.pem"),
    "-CAkey",
    path("ca.key"),
    "-CAcreateserial",
    "-days",
    "2",
    "-extfile",
    path("server.ext"),
    "-out",
    path("server.pem"),
  ]);
  return { ca: path("ca.pem"), key: readFileSync(path("server.key")), cert: readFileSync(path("server.pem")) };
}

export async function startReleaseServer(folder: string): Promise<ReleaseServer> {
  const { ca, key, cert } = makeCertificates(folder);
  for (const name of ["a", "b"]) {
    run("minisign", ["-G", "-W", "-p", join(folder, `${name}.pub`), "-s", join(folder, `${name}.key`)]);
  }
  let manifest: unknown = null;
  let file: ReleaseFile = { bytes: Buffer.alloc(0) };
  let releaseHeld: (() => void) | null = null;
  let heldPending = false;
  const seen: string[] = [];

  const server: Server = createServer({ key, cert }, (request, response) => {
    seen.push(`${request.method} ${request.headers.host} ${request.url}`);
    if (request.url === "/latest.json") {
      const body = typeof manifest === "string" ? manifest : JSON.stringify(manifest);
      response.writeHead(200, { "Content-Type": "application/json" });
      response.end(body);
      return;
    }
    if (request.url?.startsWith("/files/")) {
      const sent = file;
      response.writeHead(200, {
        "Content-Type": "application/octet-stream",
        "Content-Length": String(sent.bytes.length),
      });
      if (sent.cutAfter !== undefined) {
        response.write(sent.bytes.subarray(0, sent.cutAfter), () => response.destroy());
        return;
      }
      if (sent.held !== undefined) {
        response.write(sent.bytes.subarray(0, sent.held));
        const rest = () => response.end(sent.bytes.subarray(sent.held));
        if (heldPending) {
          heldPending = false;
          rest();
        } else {
          releaseHeld = rest;
        }
        return;
      }
      response.end(sent.bytes);
      return;
    }
    response.writeHead(404);
    response.end("not here");
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const port = (server.address() as AddressInfo).port;

  return {
    port,
    env: (pubkeyName = "a") => ({
      QUILLBARROW_TEST_CONNECT_TO: `${updateHost}:443:127.0.0.1:${port}`,
      QUILLBARROW_TEST_CA_FILE: ca,
      QUILLBARROW_E2E_UPDATER_PUBKEY: readFileSync(join(folder, `${pubkeyName}.pub`)).toString("base64"),
    }),
    setManifest: (value) => (manifest = value),
    setFile: (value) => {
      file = value;
      releaseHeld = null;
      heldPending = false;
    },
    release: () => {
      if (releaseHeld) {
        releaseHeld();
        releaseHeld = null;
      } else {
        heldPending = true;
      }
    },
    sign: (bytes, name = "a") => {
      const artefact = join(folder, "artefact");
      writeFileSync(artefact, bytes);
      run("minisign", [
        "-S",
        "-s",
        join(folder, `${name}.key`),
        "-m",
        artefact,
        "-x",
        `${artefact}.minisig`,
        "-t",
        "QuillBarrow test release",
      ]);
      return readFileSync(`${artefact}.minisig`).toString("base64");
    },
    requests: () => [...seen],
    close: () =>
      new Promise<void>((done) => {
        server.closeAllConnections();
        server.close(() => done());
      }),
  };
}
