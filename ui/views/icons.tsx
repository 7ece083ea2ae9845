// Icons drawn as inline SVG that ship with the UI. Symbol characters (a key, a folder, …) depend on
// fonts a fresh system may not have and then show as empty boxes; these draw the same
// everywhere and take the text colour.
import type { ReactElement } from "react";

export type IconName =
  | "search"
  | "chevron-down"
  | "chevron-right"
  | "check"
  | "cross"
  | "close"
  | "eye"
  | "eye-off"
  | "info"
  | "arrow-up"
  | "arrow-down"
  | "gear"
  | "copy"
  | "key"
  | "more"
  | "folder"
  | "star"
  | "star-filled"
  | "link";

// 16 × 16 drawings, stroked with the current colour unless marked filled.
const DRAWINGS: Record<IconName, ReactElement> = {
  search: (
    <>
      <circle cx="7" cy="7" r="4.5" />
      <path d="M10.5 10.5 14 14" />
    </>
  ),
  "chevron-down": <path d="M4 6l4 4 4-4" />,
  "chevron-right": <path d="M6 4l4 4-4 4" />,
  check: <path d="M3 8.5l3.2 3L13 4.5" />,
  cross: <path d="M4 4l8 8M12 4l-8 8" />,
  close: <path d="M4.5 4.5l7 7M11.5 4.5l-7 7" />,
  eye: (
    <>
      <path d="M1.5 8S4 3.5 8 3.5 14.5 8 14.5 8 12 12.5 8 12.5 1.5 8 1.5 8z" />
      <circle cx="8" cy="8" r="2" />
    </>
  ),
  "eye-off": (
    <>
      <path d="M1.5 8S4 3.5 8 3.5 14.5 8 14.5 8 12 12.5 8 12.5 1.5 8 1.5 8z" />
      <path d="M2.5 2.5l11 11" />
    </>
  ),
  info: (
    <>
      <circle cx="8" cy="8" r="6.5" />
      <path d="M8 7.2V11.5M8 4.6v.2" />
    </>
  ),
  "arrow-up": <path d="M8 13V3M4 7l4-4 4 4" />,
  "arrow-down": <path d="M8 3v10M4 9l4 4 4-4" />,
  gear: (
    <>
      <circle cx="8" cy="8" r="2.2" />
      <path d="M8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4" />
    </>
  ),
  copy: (
    <>
      <rect x="5.5" y="5.5" width="8" height="8" rx="1.2" />
      <path d="M10.5 5.5V3.7c0-.7-.5-1.2-1.2-1.2H3.7c-.7 0-1.2.5-1.2 1.2v5.6c0 .7.5 1.2 1.2 1.2h1.8" />
    </>
  ),
  key: (
    <>
      <circle cx="5" cy="8" r="2.8" />
      <path d="M7.8 8H14.5M12 8v2.5M14 8v2" />
    </>
  ),
  more: (
    <g fill="currentColor" stroke="none">
      <circle cx="3.5" cy="8" r="1.3" />
      <circle cx="8" cy="8" r="1.3" />
      <circle cx="12.5" cy="8" r="1.3" />
    </g>
  ),
  folder: <path d="M1.5 4.2c0-.6.5-1.2 1.2-1.2h3.4l1.5 1.6h5.7c.6 0 1.2.5 1.2 1.2v6.5c0 .7-.6 1.2-1.2 1.2H2.7c-.7 0-1.2-.5-1.2-1.2z" />,
  star: <path d="M8 1.8l1.9 3.9 4.3.6-3.1 3 .7 4.3L8 11.6l-3.8 2 .7-4.3-3.1-3 4.3-.6z" />,
  "star-filled": <path fill="currentColor" d="M8 1.8l1.9 3.9 4.3.6-3.1 3 .7 4.3L8 11.6l-3.8 2 .7-4.3-3.1-3 4.3-.6z" />,
  link: (
    <>
      <path d="M6.8 9.2a2.6 2.6 0 0 0 3.7 0l2.4-2.4a2.6 2.6 0 0 0-3.7-3.7l-1 1" />
      <path d="M9.2 6.8a2.6 2.6 0 0 0-3.7 0L3.1 9.2a2.6 2.6 0 0 0 3.7 3.7l1-1" />
    </>
  ),
};

// An icon is decoration beside its words, unless `label` is given: then it carries meaning no
// text repeats (a test's pass or fail) and is read out as an image of that name.
export function Icon({ name, size = 14, className, label }: { name: IconName; size?: number; className?: string; label?: string }) {
  const meaning = label ? { role: "img", "aria-label": label } : { "aria-hidden": true as const };
  return (
    <svg
      className={className ? `icon ${className}` : "icon"}
      data-icon={name}
      width={size}
      height={size}
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.5"
      strokeLinecap="round"
      strokeLinejoin="round"
      {...meaning}
      focusable="false"
    >
      {DRAWINGS[name]}
    </svg>
  );
}
