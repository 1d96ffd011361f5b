import { render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

// The page's bridge, with the core version call answered by the test; every
// other call goes to the page's real bridge, which has no token here.
const invoke = vi.fn();
vi.mock("../bridge/bridge", async (original) => {
  const real = await original<typeof import("../bridge/bridge")>();
  const page = real.pageBridge();
  const scripted = {
    invoke: (cmd: string, args?: Record<string, unknown>) =>
      cmd === "core_version" ? invoke(cmd) : page.invoke(cmd, args),
    listen: page.listen.bind(page),
    onReconnect: page.onReconnect.bind(page),
  };
  return { ...real, pageBridge: () => scripted };
});

const { App } = await import("./App");
const { CommandError } = await import("../bridge/bridge");

describe("the app frame", () => {
  beforeEach(() => {
    invoke.mockReset();
  });

  it("shows the core version the native side answers", async () => {
    invoke.mockResolvedValue("0.1.0");
    render(<App />);
    expect(await screen.findByText("core 0.1.0")).toBeInTheDocument();
    expect(invoke).toHaveBeenCalledWith("core_version");
    expect(screen.getByRole("heading", { name: "QuillBarrow" })).toBeInTheDocument();
  });

  it("shows a failed call's text unchanged", async () => {
    invoke.mockImplementation(() => Promise.reject(new CommandError("The connection to QuillBarrow was lost.")));
    render(<App />);
    expect(await screen.findByRole("alert")).toHaveTextContent("The connection to QuillBarrow was lost.");
  });
});
