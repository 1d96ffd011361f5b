// A local HTTPS stand-in for the title lookup service: a test CA and a
// server certificate for the service's host names made here by openssl,
// and a Node server that records every request and answers from a script.
// The real executable is sent to it by its test connection variables.

import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:https";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

export interface StubRequest {
  host: string;
  path: string;
  query: URLSearchParams;
}

export interface StubReply {
  status: number;
  body: string | Buffer;
  type: string;
}

export interface HttpsStub {
  port: number;
  caFile: string;
  requests: StubRequest[];
  // The environment that sends the executable's requests for `hosts` here.
  env: (hosts: readonly string[]) => Record<string, string>;
  stop: () => Promise<void>;
}

function openssl(args: string[], cwd: string): void {
  const run = spawnSync("openssl", args, { cwd, encoding: "utf8" });
  if (run.status !== 0) throw new Error(`openssl ${args[0]} failed: ${run.stderr}`);
}

export async function startHttpsStub(
  hosts: readonly string[],
  answer: (request: StubRequest) => StubReply,
): Promise<HttpsStub> {
  const folder = mkdtempSync(join(tmpdir(), "quillbarrow-e2e-stub-"));
  openssl(
    [
      "req",
      "-x509",
      "-newkey",
      "rsa:2048",
      "-nodes",
      "-keyout",
      "ca.key",
      "-out",
      "ca.pem",
      "-days",
      "2",
      "-subj",
      "/CN=QuillBarrow test CA",
      "-addext",
      "basicConstraints=critical,CA:TRUE",
      "-addext",
      "keyUsage=critical,keyCertSign,cRLSign",
    ],
    folder,
  );
  openssl(
    ["req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj", `/CN=${hosts[0]}`],
    folder,
  );
  writeFileSync(
    join(folder, "server.ext"),
    `subjectAltName=${hosts.map((host) => `DNS:${host}`).join(",")}\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n`,
  );
  openssl(
    [
      "x509",
      "-req",
      "-in",
      "server.csr",
      "-CA",
      "ca.pem",
      "-CAkey",
      "ca.key",
      "-CAcreateserial",
      "-out",
      "server.pem",
      "-days",
      "2",
      "-extfile",
      "server.ext",
    ],
    folder,
  );

  const requests: StubRequest[] = [];
  const server: Server = createServer(
    { key: readFileSync(join(folder, "server.key")), cert: readFileSync(join(folder, "server.pem")) },
    (incoming, reply) => {
      const url = new URL(incoming.url ?? "/", "https://stub");
      const request = { host: String(incoming.headers.host ?? ""), path: url.pathname, query: url.searchParams };
      requests.push(request);
      const answered = answer(request);
      reply.writeHead(answered.status, { "content-type": answered.type });
      reply.end(answered.body);
    },
  );
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const port = (server.address() as AddressInfo).port;
  const caFile = join(folder, "ca.pem");
  return {
    port,
    caFile,
    requests,
    env: (mapped) => ({
      QUILLBARROW_TEST_CONNECT_TO: mapped.map((host) => `${host}:443:127.0.0.1:${port}`).join(","),
      QUILLBARROW_TEST_CA_FILE: caFile,
    }),
    stop: async () => {
      server.closeAllConnections();
      await new Promise<void>((done) => server.close(() => done()));
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

export function jsonReply(value: unknown, status = 200): StubReply {
  return { status, body: JSON.stringify(value), type: "application/json" };
}
