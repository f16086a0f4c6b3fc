// Types of programs.mjs for the TypeScript browser tests of the interface.
export interface RelayEnv {
  TARNIK_SERVER_URL: string;
  TARNIK_WS_URL: string;
  TARNIK_CA_FILE: string;
}

export interface Relay {
  env: RelayEnv;
  stop(): Promise<void>;
}

export interface Program {
  name: string;
  url: string;
  origin: string;
  token: string;
  dataDir: string;
  homeDir: string;
  pid: number;
  output(): string;
  stop(): Promise<number | null>;
}

export interface ProgramOptions {
  name?: string;
  program?: string;
  wrapper?: string;
  logLevel?: string;
  env?: Record<string, string>;
  keepDirs?: boolean;
  dataDir?: string;
  homeDir?: string;
}

export interface ProgramRun {
  relay: Relay;
  programs: Program[];
  stop(): Promise<void>;
}

export function startPrograms(count: number,
  options?: ProgramOptions & { names?: string[]; relay?: { binary?: string; args?: string[] } }): Promise<ProgramRun>;
export function startRelay(options?: { binary?: string; args?: string[] }): Promise<Relay>;
export function startProgram(relay: Relay, options?: ProgramOptions): Promise<Program>;
