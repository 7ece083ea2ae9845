// The find bar's open state and its shortcut (Ctrl/Cmd+F), live only while there is a response
// to search.
import { useEffect, useRef, useState } from "react";
import { modHeld } from "../frame/platform";

export function useFindShortcut(findAvailable: boolean) {
  const [findOpen, setFindOpen] = useState(false);
  const findInput = useRef<HTMLInputElement>(null);
  const openFind = () => {
    setFindOpen(true);
    // The bar may not be rendered yet; focus once it is.
    setTimeout(() => findInput.current?.focus(), 0);
  };
  useEffect(() => {
    if (!findAvailable) return;
    const onKey = (event: KeyboardEvent) => {
      const mod = modHeld(event);
      if (mod && !event.altKey && event.key.toLowerCase() === "f") {
        event.preventDefault();
        openFind();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [findAvailable]);
  return { findOpen, setFindOpen, findInput, openFind };
}
