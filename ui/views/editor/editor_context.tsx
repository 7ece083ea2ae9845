// What every variable-aware field of the editor shares: the scope the active draft resolves
// in, and the one "Add to environment" dialog.
import { createContext, useContext, useMemo } from "react";
import { scopeFromState, type VariableScope } from "../../state/environments";
import { useAppState } from "../../state/use_store";

export interface EditorVariables {
  scope: VariableScope;
  // Opens the "Add to environment" dialog for a name just inserted as `{{name}}`.
  offerAddToEnvironment(name: string): void;
}

export const EditorVariablesContext = createContext<EditorVariables | null>(null);

export function useEditorVariables(): EditorVariables {
  const value = useContext(EditorVariablesContext);
  if (!value) {
    throw new Error("variable-aware fields render inside the request editor");
  }
  return value;
}

// The active draft's scope, rebuilt only when one of the slices it reads changes.
export function useDraftScope(): VariableScope {
  const collectionId = useAppState((s) => (s.activeTabId ? (s.drafts[s.activeTabId]?.collectionId ?? null) : null));
  const environments = useAppState((s) => s.environments);
  const collections = useAppState((s) => s.collections);
  const globals = useAppState((s) => s.globals);
  const vault = useAppState((s) => s.workspaceSecretValuesByName);
  const denied = useAppState((s) => s.workspaceSecretDeniedNames);
  return useMemo(
    () =>
      scopeFromState(
        { environments, collections, globals, workspaceSecretValuesByName: vault, workspaceSecretDeniedNames: denied },
        collectionId || null,
      ),
    [environments, collections, globals, vault, denied, collectionId],
  );
}

