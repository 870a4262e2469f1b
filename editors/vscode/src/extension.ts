// Starts kfp's language server (kfp --lsp, or the command the settings
// kfp.server.command and kfp.server.args name) for kfp files.
import * as vscode from 'vscode';
import { LanguageClient, LanguageClientOptions, ServerOptions } from 'vscode-languageclient/node';

let client: LanguageClient | undefined;

export function activate(_context: vscode.ExtensionContext): Promise<void> {
  const settings = vscode.workspace.getConfiguration('kfp.server');
  const server: ServerOptions = {
    command: settings.get<string>('command', 'kfp'),
    args: settings.get<string[]>('args', ['--lsp']),
  };
  const options: LanguageClientOptions = {
    documentSelector: [{ scheme: 'file', language: 'kfp' }],
  };
  client = new LanguageClient('kfp', 'kfp language server', server, options);
  return client.start();
}

export function deactivate(): Promise<void> | undefined {
  return client?.stop();
}
