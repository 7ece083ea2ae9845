import { useEffect, useRef, useState } from "react";

// How long a copy button shows that it copied.
export const COPIED_FEEDBACK_MS = 1800;

// A copy button's "copied" mark: `flag()` sets it for COPIED_FEEDBACK_MS (a second copy restarts
// the time). When `of` changes (another response, another URL…) the mark clears at once.
export function useCopiedFlag(of?: unknown): [boolean, () => void] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  useEffect(() => {
    setCopied(false);
    if (timer.current) clearTimeout(timer.current);
  }, [of]);
  const flag = () => {
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_FEEDBACK_MS);
  };
  return [copied, flag];
}
