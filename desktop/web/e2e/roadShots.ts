// What the roads share: the Settings panel, the theme switch, and the
// screenshots each road ends with, in both themes and at the window's
// smallest size, each checked for sideways overflow and weak contrast.

import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Locator, Page } from "playwright-core";
import { expect } from "vitest";

export const shots = resolve(import.meta.dirname, "../test-results/roads");

export const theme = (page: Page) => page.evaluate(() => document.documentElement.getAttribute("data-theme"));

// Chooses the theme in the Settings panel, as chooseTheme does, and closes
// the panel again unless it was open before.
export async function switchTheme(page: Page, wanted: "light" | "dark"): Promise<void> {
  const panel = page.getByRole("dialog", { name: "Settings" });
  const wasOpen = (await panel.count()) > 0;
  const dialog = await openSettings(page, "General");
  await dialog.getByRole("radio", { name: wanted === "dark" ? "Dark" : "Light" }).click();
  await expect.poll(() => theme(page), { timeout: 10_000 }).toBe(wanted);
  if (!wasOpen) {
    await dialog.getByRole("button", { name: "Close settings" }).click();
    await expect.poll(() => panel.count()).toBe(0);
  }
}

// The enabled buttons on a fill of their own whose text is harder to read
// than 4.5 : 1 against it, with the ratio.
export function lowContrastButtons(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const channels = (colour: string) => (colour.match(/[\d.]+/g) ?? []).map(Number);
    const luminance = ([r = 0, g = 0, b = 0]: number[]) => {
      const linear = (value: number) =>
        value / 255 <= 0.03928 ? value / 255 / 12.92 : ((value / 255 + 0.055) / 1.055) ** 2.4;
      return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
    };
    const low: string[] = [];
    for (const button of document.querySelectorAll("button")) {
      const style = getComputedStyle(button);
      const fill = channels(style.backgroundColor);
      const text = button.textContent?.trim() ?? "";
      if (
        button.disabled ||
        text === "" ||
        fill.length < 3 ||
        (fill.length === 4 && fill[3]! < 1) ||
        button.getClientRects().length === 0
      )
        continue;
      const [a, b] = [luminance(channels(style.color)), luminance(fill)];
      const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
      if (ratio < 4.5) low.push(`${text}: ${ratio.toFixed(2)}`);
    }
    return low;
  });
}

// The screenshots of a stage: light and dark at the usual size, and light
// at the window's smallest size, where nothing may stick out sideways.
// `show` brings the stage back after the theme switch (a dialog closes).
export async function shootStage(
  page: Page,
  name: string,
  show: () => Promise<void> = async () => {},
  hide: () => Promise<void> = async () => {},
): Promise<void> {
  mkdirSync(shots, { recursive: true });
  const sizes = [
    { label: "light", theme: "light", width: 1280, height: 760 },
    { label: "dark", theme: "dark", width: 1280, height: 760 },
    { label: "960x600-light", theme: "light", width: 960, height: 600 },
    { label: "960x600-dark", theme: "dark", width: 960, height: 600 },
  ] as const;
  for (const size of sizes) {
    await page.setViewportSize({ width: size.width, height: size.height });
    await hide();
    if ((await theme(page)) !== size.theme) await switchTheme(page, size.theme);
    await show();
    await page.evaluate(() =>
      Promise.all(document.getAnimations().map((animation) => animation.finished.catch(() => undefined))),
    );
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    expect(overflow, `${name} at ${size.label} is wider than the window`).toBeLessThanOrEqual(0);
    expect(await lowContrastButtons(page), `${name} at ${size.label}`).toEqual([]);
    await page.screenshot({ path: join(shots, `${name}-${size.label}.png`) });
  }
  await page.setViewportSize({ width: 1280, height: 760 });
}

export async function openSettings(page: Page, tab: string): Promise<Locator> {
  const dialog = page.getByRole("dialog", { name: "Settings" });
  if ((await dialog.count()) === 0) await page.getByRole("button", { name: "Settings", exact: true }).click();
  await dialog.getByRole("tab", { name: tab }).click();
  return dialog;
}
