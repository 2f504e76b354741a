/* __tova_try(f, data): calls f(data) inside a frame whose unwind information
   names tova_eh_personality, with a hand-written exception table of one call
   site whose action catches everything. Returns null when f returns, or the
   exception object (delivered in rax by the personality routine) when an
   exception unwinds out of f. catch_unwind is built on it. */

	.text
	.globl	__tova_try
	.type	__tova_try, @function
	.p2align 4
__tova_try:
	.cfi_startproc
	.cfi_personality 0x9b, DW.ref.tova_eh_personality
	.cfi_lsda 0x1b, .Ltova_try_lsda
	subq	$8, %rsp		/* keep the stack 16-byte aligned at the call */
	.cfi_def_cfa_offset 16
	movq	%rdi, %rax
	movq	%rsi, %rdi
.Ltova_try_call:
	call	*%rax
.Ltova_try_call_end:
	xorl	%eax, %eax
.Ltova_try_out:
	.cfi_remember_state
	addq	$8, %rsp
	.cfi_def_cfa_offset 8
	ret
	.cfi_restore_state
.Ltova_try_landing:			/* rax: the exception object */
	jmp	.Ltova_try_out
	.cfi_endproc
	.size	__tova_try, .-__tova_try

/* The exception table (GCC format). */
	.section	.gcc_except_table,"a",@progbits
	.p2align 2
.Ltova_try_lsda:
	.byte	0xff			/* landing pads: relative to the function start */
	.byte	0xff			/* no type table */
	.byte	0x01			/* call-site fields: uleb128 */
	.uleb128 .Ltova_try_cs_end - .Ltova_try_cs_begin
.Ltova_try_cs_begin:
	.uleb128 .Ltova_try_call - __tova_try		/* start */
	.uleb128 .Ltova_try_call_end - .Ltova_try_call	/* length */
	.uleb128 .Ltova_try_landing - __tova_try	/* landing pad */
	.uleb128 1					/* action record at offset 0 */
.Ltova_try_cs_end:
	.sleb128 1			/* type filter 1: catch */
	.sleb128 0			/* no next record */

/* The personality's address, as compilers emit it for position-independent
   code: a hidden, mergeable data word read indirectly. */
	.hidden	DW.ref.tova_eh_personality
	.weak	DW.ref.tova_eh_personality
	.section	.data.rel.local.DW.ref.tova_eh_personality,"awG",@progbits,DW.ref.tova_eh_personality,comdat
	.p2align 3
	.type	DW.ref.tova_eh_personality, @object
	.size	DW.ref.tova_eh_personality, 8
DW.ref.tova_eh_personality:
	.quad	tova_eh_personality

	.section	.note.GNU-stack,"",@progbits
