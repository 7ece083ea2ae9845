// How the tree asks the core for a change: with who is asking, so the core can refuse a role.
import { canEditTree } from "./records";
import type { Store } from "./store";

export function mayEdit(store: Store): boolean {
  return canEditTree(store.getState().role);
}

// A tree command with who is asking; null when the core refused the role (nothing changed).
export async function treeCommand<T>(store: Store, command: string, args: object): Promise<T | null> {
  const state = store.getState();
  const result = await store.deps.invoke<T | null>(command, {
    ...args,
    role: state.role,
    userId: state.user?.id ?? null,
    workspaceId: state.workspace?.id ?? null,
  });
  return result ?? null;
}
