// The in-place name field of a tree row.
import { useRef, useState } from "react";

interface RenameProps {
  label: string;
  initial: string;
  onCommit: (name: string) => void;
  onClose: () => void;
}

// Enter or leaving the field commits; a trimmed, non-empty, changed name renames, anything else
// just closes the field.
export function RenameField({ label, initial, onCommit, onClose }: RenameProps) {
  const [value, setValue] = useState(initial);
  // Enter and the blur that follows when the field goes away must not both commit.
  const done = useRef(false);
  const finish = (commit: boolean) => {
    if (done.current) {
      return;
    }
    done.current = true;
    const name = value.trim();
    onClose();
    if (commit && name && name !== initial) {
      onCommit(name);
    }
  };
  return (
    <input
      className="tree-rename"
      aria-label={label}
      autoFocus
      value={value}
      onFocus={(e) => e.currentTarget.select()}
      onChange={(e) => setValue(e.target.value)}
      onKeyDown={(e) => {
        // The tree's arrow-key navigation must not see keys typed into the name.
        e.stopPropagation();
        if (e.key === "Enter") {
          e.preventDefault();
          finish(true);
        } else if (e.key === "Escape") {
          e.preventDefault();
          finish(false);
        }
      }}
      onBlur={() => finish(true)}
    />
  );
}
