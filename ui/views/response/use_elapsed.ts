// The running time of a send in progress, ticking while it lasts.
import { useEffect, useState } from "react";

export function useElapsed(startedAt: number | undefined, active: boolean): string {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 100);
    return () => clearInterval(timer);
  }, [active]);
  const seconds = Math.max(0, (now - (startedAt ?? now)) / 1000);
  return `${seconds.toFixed(1)} s`;
}
