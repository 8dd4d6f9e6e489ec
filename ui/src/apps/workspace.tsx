// The library workspace app, loaded on demand with its stylesheet.
import '../styles/shared.css';
import '../styles/workspace.css';
import LibraryWorkspace from '../workspace/LibraryWorkspace';

export default LibraryWorkspace;
