// Starts the server of the built page for the harness tests and publishes its address in
// TARNIK_PAGE_URL. With TARNIK_ASSET_HOST (the build's e2e_asset_host: the program's own
// asset table behind the browser bridge) the page runs under the program's real content
// security policy; without it, ui/dist is served as plain files (quick local runs).
import { spawn, type ChildProcess } from "node:child_process";
import { createServer, type Server } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, resolve } from "node:path";
import readline from "node:readline";

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".png": "image/png",
};

function serveDist(dir: string): Promise<{ url: string; stop: () => void }> {
  const root = resolve(dir);
  const server: Server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    const file = normalize(join(root, path === "/" ? "index.html" : path));
    if (!file.startsWith(root)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((ok) =>
    server.listen(0, "127.0.0.1", () => {
      const addr = server.address();
      const port = typeof addr === "object" && addr ? addr.port : 0;
      ok({ url: `http://127.0.0.1:${port}/`, stop: () => server.close() });
    }),
  );
}

function startAssetHost(binary: string): Promise<{ url: string; stop: () => void }> {
  const child: ChildProcess = spawn(binary, [], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((ok, fail) => {
    const timer = setTimeout(() => fail(new Error("the asset host printed no bridge line")), 20000);
    readline.createInterface({ input: child.stdout! }).on("line", (line) => {
      if (!line.startsWith("bridge: ")) return;
      clearTimeout(timer);
      ok({ url: line.slice(8).trim(), stop: () => child.kill("SIGTERM") });
    });
    child.on("exit", (code) => fail(new Error(`the asset host exited with ${code}`)));
  });
}

export default async function globalSetup(): Promise<() => void> {
  const host = process.env.TARNIK_ASSET_HOST
    ? await startAssetHost(process.env.TARNIK_ASSET_HOST)
    : await serveDist(process.env.TARNIK_UI_DIST ?? join(process.cwd(), "dist"));
  process.env.TARNIK_PAGE_URL = host.url;
  return host.stop;
}
