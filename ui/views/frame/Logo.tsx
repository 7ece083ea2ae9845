// The application's logo mark: the icon in a circle.
export function Logo({ size = 20 }: { size?: number }) {
  return (
    <svg className="logo-mark" width={size} height={size} viewBox="0 0 128 128" aria-hidden="true" focusable="false">
      <circle cx="64" cy="64" r="64" fill="var(--accent)" />
      <path d="M40 40h48v10L55 80h33v8H40V78l33-30H40z" fill="var(--accent-fg)" />
    </svg>
  );
}
