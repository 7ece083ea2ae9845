// A stand-in for the desktop shell in the update tests. The updater, process and app commands
// exist only inside the desktop window (the GTK host), which cannot run under Vitest; this fake
// is installed the way that host installs itself (`window.__ZEPHRA_HOST__`), so the code under
// test goes through the real bridge module. It answers from a table of handlers, records every
// call, and lets a test send host events.
import type { EventHandler, Transport } from "../transport";

export type ShellHandler = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  calls: { command: string; args: Record<string, unknown> }[];
  handlers: Record<string, ShellHandler>;
  callsOf(command: string): Record<string, unknown>[];
  emit(event: string, payload: unknown): void;
  // How many listeners an event has right now.
  listeners(event: string): number;
  // Inside the desktop window, or in a plain browser (the transport stays chosen either way:
  // calls made outside the shell are still recorded, so a test can see that none were made).
  setDesktop(inside: boolean): void;
  reset(handlers?: Record<string, ShellHandler>): void;
}

export function installFakeShell(): FakeShell {
  const subscribers = new Map<string, Set<EventHandler>>();
  const transport: Transport = {
    invoke(command, args) {
      shell.calls.push({ command, args: structuredClone(args) as Record<string, unknown> });
      const handler = shell.handlers[command];
      if (!handler) {
        return Promise.reject(`command ${command} not found`);
      }
      try {
        return Promise.resolve(handler(args as Record<string, unknown>));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen(event, handler) {
      const set = subscribers.get(event) ?? new Set<EventHandler>();
      subscribers.set(event, set);
      const entry: EventHandler = (payload) => handler(payload);
      set.add(entry);
      return () => set.delete(entry);
    },
  };
  const shell: FakeShell = {
    calls: [],
    handlers: {},
    callsOf: (command) => shell.calls.filter((c) => c.command === command).map((c) => c.args),
    emit(event, payload) {
      for (const handler of [...(subscribers.get(event) ?? [])]) {
        handler(payload);
      }
    },
    listeners: (event) => subscribers.get(event)?.size ?? 0,
    setDesktop(inside) {
      if (inside) {
        window.__ZEPHRA_HOST__ = transport;
      } else {
        delete window.__ZEPHRA_HOST__;
      }
    },
    reset(handlers = {}) {
      shell.calls.length = 0;
      shell.handlers = handlers;
      subscribers.clear();
      shell.setDesktop(true);
    },
  };
  shell.setDesktop(true);
  return shell;
}
