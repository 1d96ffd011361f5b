// The window's init script freezes the base object prototype before any
// page script runs. A browser reaching the page over --serve has no such
// script, so the bundle's first module does the same: nothing of the page
// runs before it, and freezing twice is harmless.
if (!Object.isFrozen(Object.prototype)) Object.freeze(Object.prototype);

export {};
