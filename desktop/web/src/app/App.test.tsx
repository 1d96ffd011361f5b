import { render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../bridge/bridge", async (original) => ({
  ...(await original<typeof import("../bridge/bridge")>()),
  invoke: (...args: unknown[]) => invoke(...args),
}));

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
