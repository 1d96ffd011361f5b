// The page's colour theme: the root element's data-theme, absent to follow
// the system.
export function applyTheme(theme: string, root: HTMLElement = document.documentElement): void {
  if (theme === "system") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", theme);
}
