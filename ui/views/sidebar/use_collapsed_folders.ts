// Which folders the user has closed. Folders start open; closing one is not remembered beyond
// this sidebar's life.
import { useCallback, useState } from "react";

export function useCollapsedFolders(): [ReadonlySet<string>, (id: string) => void] {
  const [collapsedFolders, setCollapsedFolders] = useState<ReadonlySet<string>>(() => new Set());
  const toggleFolder = useCallback((id: string) => {
    setCollapsedFolders((prev) => {
      const next = new Set(prev);
      if (!next.delete(id)) {
        next.add(id);
      }
      return next;
    });
  }, []);
  return [collapsedFolders, toggleFolder];
}
