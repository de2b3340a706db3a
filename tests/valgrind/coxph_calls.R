# LC_CoxPH on small good and malformed calls: a fit with interval-censored
# and exact data, with and without knot moves, without covariates, a start
# that is no distribution, and bad arguments that must come back as NULL.
x <- c(0, 0.5, 1, 1.5, 2, 2.5, 3, 4, Inf)
b <- ifelse(is.finite(x), -x, -Inf)
left <- c(0, 1, 2, 0.5, 3, 1.5, 1, 2.5)
right <- c(1, 1, 3, 2.5, Inf, 1.5, 2, Inf)
z <- cbind(c(0.5, -1, 0.2, 1, 0, -0.3, 0.8, 0.1), c(1, 0, 0, 1, 1, 0, 1, 0))
call <- function(l = left, r = right, gx = x, gb = b, k = c(1L, 8L), mk = FALSE,
                 lm = 0, rm = 0, cv = z) {
  .Call(tarvemix:::C_LC_CoxPH, l, r, gx, gb, k, mk, lm, rm, cv)
}
for (mk in c(FALSE, TRUE)) {
  fit <- call(mk = mk)
  stopifnot(length(fit) == 5, is.finite(fit[[3]]), all(dim(fit[[5]]) == 2 + length(fit[[1]])))
}
none <- call(cv = matrix(numeric(0), length(left), 0))
stopifnot(length(none[[4]]) == 0, all(dim(none[[5]]) == length(none[[1]])))
invisible(call(lm = 0.05, rm = 0.1))
undefined <- call(gb = c(-2, -1.5, -1, -0.5, 0, 0.5, 1, 1.5, 0))
stopifnot(length(undefined) == 5)

bad <- list(list(l = left + 1e-9), list(cv = z[-1, ]), list(cv = c(z)), list(cv = matrix(1L, 8, 2)),
            list(r = right[1:3]), list(gb = b[1:2]), list(k = c(1L, 20L)), list(k = 2L),
            list(k = c(5L, 3L)), list(k = c(1, 8)), list(mk = logical(0)), list(lm = numeric(0)),
            list(gx = numeric(0)), list(l = 0, r = Inf, gx = c(0, Inf), gb = c(0, -Inf),
                                        k = 1:2, cv = matrix(1, 1, 1)))
for (args in bad) stopifnot(is.null(do.call(call, args)))
